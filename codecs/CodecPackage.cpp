/*
 * Reads a codec's description file into a CodecPackage: the paths of its scripts, and its examples
 * with input and output as JSON text. After reading and parsing, the root decides the layout: a
 * map names a script for each section, while a list holds examples that share one script found
 * through the folder's package.json. Both layouts pass script names through scriptPath, which
 * confines them to the folder, and examples through addExamples, which checks and counts them. An
 * error at any step ends the read without a package.
 */
#include "codecs/CodecPackage.h"

#include "core/Files.h"
#include "json/JsonDiff.h"
#include "json/JsonTree.h"
#include "json/JsonWriter.h"
#include "yaml/YamlText.h"

#include <QDateTime>
#include <QString>
#include <filesystem>
#include <map>
#include <memory>
#include <yaml-cpp/yaml.h>

namespace ambrel {
namespace {

namespace fs = std::filesystem;

using json::kWholeValues;

// A script named by the file: a relative path that stays inside the file's folder, symbolic
// links included.
Result<std::string> scriptPath(const fs::path& folder, const std::string& name) {
    const fs::path relative(name);
    const bool climbs = std::any_of(relative.begin(), relative.end(),
                                    [](const fs::path& part) { return part == ".."; });
    // A .. is refused even in a/../b.js, which would stay inside. An absolute name has to go
    // because folder / name would then drop folder.
    if (name.empty() || relative.is_absolute() || climbs) {
        return Error{"脚本路径 " + name + " 不在 " + folder.string() + " 之内"};
    }
    std::error_code error;
    // Follows symbolic links and fails when the target does not exist. folder must be canonical
    // itself, or the comparison below would not match.
    const fs::path resolved = fs::canonical(folder / relative, error);
    if (error) {
        return Error{"脚本 " + (folder / relative).string() + " 不存在"};
    }
    // Compared part by part, not as text: with folder /a/lora, the text of /a/lora2/x.js begins
    // the same, but the parts differ at lora2.
    const auto [end, unused] =
        std::mismatch(folder.begin(), folder.end(), resolved.begin(), resolved.end());
    if (end != folder.end()) {
        return Error{"脚本 " + name + " 指向 " + folder.string() + " 之外"};
    }
    return resolved.string();
}

// Missing, null and non-scalar nodes all read as an empty string, which callers treat as not
// given.
std::string scalar(const YAML::Node& node) {
    return node && node.IsScalar() ? node.Scalar() : std::string();
}

// A missing list is no error. The count is taken on package.examples, so kMaxExamples bounds the
// examples of all sections together, not each list.
Status addExamples(const YAML::Node& list, CodecExample::Kind kind, CodecPackage& package) {
    if (!list) {
        return success();
    }
    if (!list.IsSequence()) {
        return Error{"examples 应为列表"};
    }
    for (const YAML::Node& example : list) {
        if (package.examples.size() >= CodecPackage::kMaxExamples) {
            return Error{"例子超过 " + std::to_string(CodecPackage::kMaxExamples) + " 个"};
        }
        if (!example.IsMap() || !example["input"] || !example["output"]) {
            // Mark counts lines from 0.
            return Error{"第 " + std::to_string(example.Mark().line + 1) +
                         " 行的例子缺少 input 或 output"};
        }
        package.examples.push_back({kind, scalar(example["description"]),
                                    yamlToJson(example["input"]), yamlToJson(example["output"])});
    }
    return success();
}

// uplinkDecoder, downlinkEncoder, downlinkDecoder: {fileName, examples}
Status readDeviceRepositoryForm(const YAML::Node& root, const fs::path& folder,
                                CodecPackage& package) {
    const struct {
        const char* key;
        CodecExample::Kind kind;
        // The member that receives this section's path, so that one loop serves all three
        // sections.
        std::string CodecPackage::*script;
    } sections[] = {
        {"uplinkDecoder", CodecExample::Kind::Uplink, &CodecPackage::uplinkDecoder},
        {"downlinkEncoder", CodecExample::Kind::DownlinkEncode, &CodecPackage::downlinkEncoder},
        {"downlinkDecoder", CodecExample::Kind::DownlinkDecode, &CodecPackage::downlinkDecoder},
    };
    for (const auto& section : sections) {
        const YAML::Node node = root[section.key];
        if (!node) {
            continue;
        }
        const std::string name = scalar(node["fileName"]);
        if (!node.IsMap() || name.empty()) {
            return Error{std::string(section.key) + " 缺少 fileName"};
        }
        auto path = scriptPath(folder, name);
        if (!path) {
            return path.error();
        }
        package.*section.script = std::move(*path);
        if (Status added = addExamples(node["examples"], section.kind, package); !added) {
            return Error{std::string(section.key) + ":" + added.error().message};
        }
    }
    // Each section may be left out on its own, so a map with none of them would otherwise pass as
    // an empty package.
    if (package.uplinkDecoder.empty() && package.downlinkEncoder.empty() &&
        package.downlinkDecoder.empty()) {
        return Error{"不是解码器描述文件:没有 uplinkDecoder、downlinkEncoder 或 downlinkDecoder"};
    }
    return success();
}

// The script of a payload codec API package: package.json's main, else index.js.
Result<std::string> packageScript(const fs::path& folder) {
    std::string main = "index.js";
    const auto manifest = readRegularFile((folder / "package.json").string(), 1024 * 1024);
    // A manifest that cannot be read or parsed, or that has no main string, is no error: index.js
    // stands, and scriptPath reports it if it does not exist.
    if (manifest) {
        if (const auto tree = json::parseTree(*manifest); tree) {
            for (const json::TreeNode& member : tree->children) {
                if (member.key == "main" && member.kind == json::Kind::String) {
                    main = member.text;
                }
            }
        }
    }
    return scriptPath(folder, main);
}

// [{type: uplink | downlink-encode | downlink-decode, description, input, output}]
Status readCodecApiForm(const YAML::Node& root, const fs::path& folder, CodecPackage& package) {
    const std::map<std::string, CodecExample::Kind> kinds{
        {"uplink", CodecExample::Kind::Uplink},
        {"downlink-encode", CodecExample::Kind::DownlinkEncode},
        {"downlink-decode", CodecExample::Kind::DownlinkDecode}};
    for (const YAML::Node& example : root) {
        // An entry that is no map gets end(), as an unknown type does, so both lead to the same
        // error.
        const auto kind = example.IsMap() ? kinds.find(scalar(example["type"])) : kinds.end();
        if (kind == kinds.end()) {
            return Error{"第 " + std::to_string(example.Mark().line + 1) +
                         " 行的例子的 type 应为 uplink、downlink-encode 或 downlink-decode"};
        }
        // Wrapped in a list of one so that addExamples applies its checks and its limit. The node
        // is shared, not copied, so its line number still holds in errors.
        YAML::Node one(YAML::NodeType::Sequence);
        one.push_back(example);
        if (Status added = addExamples(one, kind->second, package); !added) {
            return added;
        }
    }
    // The list itself names no script, so the folder's one script is set for all three kinds, even
    // for a kind without examples.
    auto script = packageScript(folder);
    if (!script) {
        return script.error();
    }
    package.uplinkDecoder = package.downlinkEncoder = package.downlinkDecoder = *script;
    return success();
}

} // namespace

Result<CodecPackage> readCodecPackage(const std::string& path) {
    const auto text = readRegularFile(path, CodecPackage::kMaxFileBytes);
    if (!text) {
        if (text.error().is(ErrorKind::TooLarge)) {
            // The size is written out in the message, so a change of kMaxFileBytes needs one here.
            return Error{path + ":文件大于 4 MB,不予读取", ErrorKind::TooLarge};
        }
        return text.error();
    }
    const Result<YAML::Node> root = parseYaml(*text, path);
    if (!root) {
        return root.error();
    }
    std::error_code error;
    // Links are resolved before the parent is taken: for a linked description file, scripts are
    // looked up beside the file it leads to. On failure the path is empty, so error is checked
    // before folder is used.
    const fs::path folder = fs::canonical(fs::path(path), error).parent_path();
    if (error) {
        return Error{path + ":" + error.message()};
    }
    CodecPackage package;
    package.file = path;
    // yaml-cpp throws when a node is used as a kind it is not; the catch turns that into an Error
    // with path and line.
    try {
        Status read = root->IsMap()        ? readDeviceRepositoryForm(*root, folder, package)
                      : root->IsSequence() ? readCodecApiForm(*root, folder, package)
                      : root->IsNull()
                          ? Status(Error{"文件是空的:解码器描述应有 uplinkDecoder、"
                                         "downlinkEncoder 或 downlinkDecoder(*-codec.yaml),"
                                         "或是例子的列表(examples.json)"})
                          : Status(Error{"不是解码器描述文件:应有 uplinkDecoder、downlinkEncoder "
                                         "或 downlinkDecoder(*-codec.yaml),或是例子的列表"
                                         "(examples.json)"});
        if (!read) {
            return Error{path + ":" + read.error().message};
        }
    } catch (const YAML::Exception& e) {
        return Error{path + ":" + std::to_string(e.mark.line + 1) + ": " + e.msg};
    }
    return package;
}

// input is JSON text, so it is parsed again to take data out. An input that does not parse or has
// no data gives an empty object, not an error.
std::string exampleData(const CodecExample& example) {
    const auto input = json::parseTree(example.input, kWholeValues);
    const json::TreeNode* data = input ? json::member(*input, "data") : nullptr;
    if (data == nullptr) {
        return "{}";
    }
    std::string out;
    json::appendTree(*data, out);
    return out;
}

const char* exampleKindText(CodecExample::Kind kind) {
    // Without a default, compilers can warn about a kind added later; the return after the switch
    // covers values outside the enum.
    switch (kind) {
    case CodecExample::Kind::Uplink:
        return "上行";
    case CodecExample::Kind::DownlinkEncode:
        return "下行编码";
    case CodecExample::Kind::DownlinkDecode:
        return "下行解码";
    }
    return "";
}

} // namespace ambrel
