#include "codecs/CodecPackage.h"

#include "core/Files.h"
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

constexpr json::TreeLimits kWholeValues{.text = 1024 * 1024, .nodes = 200000, .depth = 32};

// A script named by the file: a relative path that stays inside the file's folder, symbolic
// links included.
Result<std::string> scriptPath(const fs::path& folder, const std::string& name) {
    const fs::path relative(name);
    const bool climbs = std::any_of(relative.begin(), relative.end(),
                                    [](const fs::path& part) { return part == ".."; });
    if (name.empty() || relative.is_absolute() || climbs) {
        return Error{"脚本路径 " + name + " 不在 " + folder.string() + " 之内"};
    }
    std::error_code error;
    const fs::path resolved = fs::canonical(folder / relative, error);
    if (error) {
        return Error{"脚本 " + (folder / relative).string() + " 不存在"};
    }
    const auto [end, unused] =
        std::mismatch(folder.begin(), folder.end(), resolved.begin(), resolved.end());
    if (end != folder.end()) {
        return Error{"脚本 " + name + " 指向 " + folder.string() + " 之外"};
    }
    return resolved.string();
}

std::string scalar(const YAML::Node& node) {
    return node && node.IsScalar() ? node.Scalar() : std::string();
}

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
    if (package.uplinkDecoder.empty() && package.downlinkEncoder.empty() &&
        package.downlinkDecoder.empty()) {
        return Error{"文件中没有 uplinkDecoder、downlinkEncoder 或 downlinkDecoder"};
    }
    return success();
}

// The script of a payload codec API package: package.json's main, else index.js.
Result<std::string> packageScript(const fs::path& folder) {
    std::string main = "index.js";
    const auto manifest = readRegularFile((folder / "package.json").string(), 1024 * 1024);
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
        const auto kind = example.IsMap() ? kinds.find(scalar(example["type"])) : kinds.end();
        if (kind == kinds.end()) {
            return Error{"第 " + std::to_string(example.Mark().line + 1) +
                         " 行的例子的 type 应为 uplink、downlink-encode 或 downlink-decode"};
        }
        YAML::Node one(YAML::NodeType::Sequence);
        one.push_back(example);
        if (Status added = addExamples(one, kind->second, package); !added) {
            return added;
        }
    }
    auto script = packageScript(folder);
    if (!script) {
        return script.error();
    }
    package.uplinkDecoder = package.downlinkEncoder = package.downlinkDecoder = *script;
    return success();
}

const json::TreeNode* member(const json::TreeNode& object, std::string_view key) {
    for (const json::TreeNode& child : object.children) {
        if (child.key == key) {
            return &child;
        }
    }
    return nullptr;
}

std::string shown(const json::TreeNode& value) {
    switch (value.kind) {
    case json::Kind::String: {
        std::string out;
        json::appendString(out, value.text);
        return out;
    }
    case json::Kind::Object:
        return "对象";
    case json::Kind::Array:
        return "数组(" + std::to_string(value.children.size()) + " 项)";
    default:
        return value.text;
    }
}

std::string joined(const std::string& path, const std::string& key) {
    if (!key.empty() && key.front() == '[') {
        return path + key;
    }
    return path.empty() ? key : path + "." + key;
}

std::string difference(const json::TreeNode& expected, const json::TreeNode& actual,
                       const std::string& path) {
    const std::string where = path.empty() ? "(整体)" : path;
    if (expected.kind != actual.kind) {
        return where + ":期望 " + shown(expected) + ",实际 " + shown(actual);
    }
    switch (expected.kind) {
    case json::Kind::Number:
        if (std::strtod(expected.text.c_str(), nullptr) !=
            std::strtod(actual.text.c_str(), nullptr)) {
            return where + ":期望 " + expected.text + ",实际 " + actual.text;
        }
        return {};
    case json::Kind::Object:
        for (const json::TreeNode& child : expected.children) {
            const json::TreeNode* other = member(actual, child.key);
            if (other == nullptr) {
                return joined(path, child.key) + ":期望 " + shown(child) + ",实际 无";
            }
            if (std::string found = difference(child, *other, joined(path, child.key));
                !found.empty()) {
                return found;
            }
        }
        for (const json::TreeNode& child : actual.children) {
            if (member(expected, child.key) == nullptr) {
                return joined(path, child.key) + ":期望 无,实际 " + shown(child);
            }
        }
        return {};
    case json::Kind::Array: {
        const std::size_t common = std::min(expected.children.size(), actual.children.size());
        for (std::size_t i = 0; i < common; ++i) {
            if (std::string found = difference(expected.children[i], actual.children[i],
                                               path + "[" + std::to_string(i) + "]");
                !found.empty()) {
                return found;
            }
        }
        if (expected.children.size() != actual.children.size()) {
            return where + ":期望 " + shown(expected) + ",实际 " + shown(actual);
        }
        return {};
    }
    default:
        if (expected.text != actual.text) {
            return where + ":期望 " + shown(expected) + ",实际 " + shown(actual);
        }
        return {};
    }
}

// A JSON text of a tree, for a value taken out of an example's input.
void appendTree(const json::TreeNode& node, std::string& out) {
    switch (node.kind) {
    case json::Kind::Object:
    case json::Kind::Array: {
        const bool object = node.kind == json::Kind::Object;
        out += object ? '{' : '[';
        for (std::size_t i = 0; i < node.children.size(); ++i) {
            out += i == 0 ? "" : ",";
            if (object) {
                json::appendString(out, node.children[i].key);
                out += ':';
            }
            appendTree(node.children[i], out);
        }
        out += object ? '}' : ']';
        return;
    }
    case json::Kind::String:
        json::appendString(out, node.text);
        return;
    default:
        out += node.text;
    }
}

std::string stringList(const std::vector<std::string>& texts) {
    std::string out = "[";
    for (std::size_t i = 0; i < texts.size(); ++i) {
        out += i == 0 ? "" : ",";
        json::appendString(out, texts[i]);
    }
    return out + "]";
}

// The bytes, port and time of an example's input.
struct PayloadInput {
    std::string bytes;
    int port = 0;
    WallTime received{std::chrono::milliseconds(kExampleTimeMs)};
};

Result<PayloadInput> payloadInput(const json::TreeNode& input) {
    PayloadInput out;
    const json::TreeNode* bytes = member(input, "bytes");
    if (bytes == nullptr || bytes->kind != json::Kind::Array) {
        return Error{"例子的 input 没有 bytes 数组"};
    }
    for (const json::TreeNode& byte : bytes->children) {
        const double value =
            byte.kind == json::Kind::Number ? std::strtod(byte.text.c_str(), nullptr) : -1;
        if (value < 0 || value > 255 || value != static_cast<int>(value)) {
            return Error{"例子的 bytes 中有不是 0–255 整数的值:" + byte.text};
        }
        out.bytes += static_cast<char>(static_cast<unsigned char>(value));
    }
    if (const json::TreeNode* port = member(input, "fPort");
        port != nullptr && port->kind == json::Kind::Number) {
        out.port = static_cast<int>(std::strtod(port->text.c_str(), nullptr));
    }
    if (const json::TreeNode* time = member(input, "recvTime");
        time != nullptr && time->kind == json::Kind::String) {
        const QDateTime parsed =
            QDateTime::fromString(QString::fromStdString(time->text), Qt::ISODateWithMs);
        if (parsed.isValid()) {
            out.received = WallTime(std::chrono::milliseconds(parsed.toMSecsSinceEpoch()));
        }
    }
    return out;
}

// What a call gave, in the shape of an example's output.
std::string outputJson(const std::string& data, const std::vector<std::string>& errors,
                       const std::vector<std::string>& warnings) {
    return R"({"data":)" + (data.empty() ? std::string("null") : data) + R"(,"errors":)" +
           stringList(errors) + R"(,"warnings":)" + stringList(warnings) + "}";
}

// Compares what a call gave with the example's output: the errors when the example expects
// some; else no errors, the members the example names, and its warnings (none when it names
// none).
std::string outputDifference(const json::TreeNode& expected, const json::TreeNode& actual,
                             std::initializer_list<const char*> members) {
    const json::TreeNode none{"", json::Kind::Array, "", 0, false, {}};
    const json::TreeNode* wantedErrors = member(expected, "errors");
    const json::TreeNode& errors = wantedErrors != nullptr ? *wantedErrors : none;
    const json::TreeNode& gotErrors = *member(actual, "errors");
    if (errors.children.empty() && !gotErrors.children.empty()) {
        return "errors:期望 无,实际 " + shown(gotErrors.children.front());
    }
    if (std::string found = difference(errors, *member(actual, "errors"), "errors");
        !found.empty() || !errors.children.empty()) {
        return found;
    }
    for (const char* name : members) {
        if (const json::TreeNode* wanted = member(expected, name)) {
            if (std::string found = difference(*wanted, *member(actual, name), name);
                !found.empty()) {
                return found;
            }
        }
    }
    const json::TreeNode* wantedWarnings = member(expected, "warnings");
    return difference(wantedWarnings != nullptr ? *wantedWarnings : none,
                      *member(actual, "warnings"), "warnings");
}

class ExampleRunner {
public:
    explicit ExampleRunner(CallWatchdog& watchdog) : m_watchdog(watchdog) {}

    ExampleOutcome run(const CodecExample& example, const CodecPackage& package) {
        ExampleOutcome outcome{example.kind, example.description, false, {}};
        const std::string& path = example.kind == CodecExample::Kind::Uplink ? package.uplinkDecoder
                                  : example.kind == CodecExample::Kind::DownlinkEncode
                                      ? package.downlinkEncoder
                                      : package.downlinkDecoder;
        Result<std::string> actual = call(example, path);
        if (!actual) {
            outcome.difference = actual.error().message;
            return outcome;
        }
        const auto expected = json::parseTree(example.output, kWholeValues);
        const auto got = json::parseTree(*actual, kWholeValues);
        if (!expected || expected->kind != json::Kind::Object || !got) {
            outcome.difference = "例子的 output 不是对象";
            return outcome;
        }
        outcome.difference = example.kind == CodecExample::Kind::DownlinkEncode
                                 ? outputDifference(*expected, *got, {"bytes", "fPort"})
                                 : outputDifference(*expected, *got, {"data"});
        outcome.passed = outcome.difference.empty();
        return outcome;
    }

private:
    Result<std::string> call(const CodecExample& example, const std::string& path) {
        ScriptCodec* codec = script(path);
        if (codec == nullptr) {
            return Error{"脚本无法使用:" + m_scripts.find(path)->second.error().message};
        }
        const auto input = json::parseTree(example.input, kWholeValues);
        if (!input || input->kind != json::Kind::Object) {
            return Error{"例子的 input 不是对象"};
        }
        if (example.kind == CodecExample::Kind::DownlinkEncode) {
            const json::TreeNode* data = member(*input, "data");
            std::string dataJson = "{}";
            if (data != nullptr) {
                dataJson.clear();
                appendTree(*data, dataJson);
            }
            const EncodedDownlink encoded = codec->encodeDownlink(dataJson);
            std::string bytes = "[";
            for (std::size_t i = 0; i < encoded.bytes.size(); ++i) {
                bytes += (i == 0 ? "" : ",") +
                         std::to_string(static_cast<unsigned char>(encoded.bytes[i]));
            }
            return R"({"bytes":)" + bytes + R"(],"fPort":)" + std::to_string(encoded.port) +
                   R"(,"errors":)" + stringList(encoded.errors) + R"(,"warnings":)" +
                   stringList(encoded.warnings) + "}";
        }
        const auto payload = payloadInput(*input);
        if (!payload) {
            return payload.error();
        }
        const DecodedPayload decoded =
            example.kind == CodecExample::Kind::Uplink
                ? codec->decode(payload->bytes, payload->port, payload->received)
                : codec->decodeDownlink(payload->bytes, payload->port, payload->received);
        return outputJson(decoded.data, decoded.errors, decoded.warnings);
    }

    ScriptCodec* script(const std::string& path) {
        auto found = m_scripts.find(path);
        if (found == m_scripts.end()) {
            found = m_scripts
                        .emplace(path, path.empty()
                                           ? Result<std::unique_ptr<ScriptCodec>>(Error{"缺少脚本"})
                                           : ScriptCodec::compileFile(path, m_watchdog))
                        .first;
        }
        return found->second ? found->second->get() : nullptr;
    }

    CallWatchdog& m_watchdog;
    std::map<std::string, Result<std::unique_ptr<ScriptCodec>>> m_scripts;
};

// The scripts that encode and decode downlinks for a rule: its package's, or its own script.
Result<std::pair<std::string, std::string>> downlinkScripts(const CodecRule& rule) {
    if (rule.codec != CodecRule::Codec::Script) {
        return Error{"CayenneLPP 规则没有下行编码器"};
    }
    if (rule.packagePath.empty()) {
        return std::pair{rule.scriptPath, rule.scriptPath};
    }
    const auto package = readCodecPackage(rule.packagePath);
    if (!package) {
        return package.error();
    }
    if (package->downlinkEncoder.empty()) {
        return Error{rule.packagePath + " 中没有 downlinkEncoder"};
    }
    return std::pair{package->downlinkEncoder, package->downlinkDecoder};
}

} // namespace

DownlinkEncoding encodeDownlinkWith(const CodecRule& rule, std::string_view data,
                                    CallWatchdog& watchdog) {
    DownlinkEncoding draft;
    const auto scripts = downlinkScripts(rule);
    if (!scripts) {
        draft.encoded.errors.push_back(scripts.error().message);
        return draft;
    }
    const auto encoder = ScriptCodec::compileFile(scripts->first, watchdog);
    if (!encoder) {
        draft.encoded.errors.push_back(scripts->first + ":" + encoder.error().message);
        return draft;
    }
    draft.encoded = (*encoder)->encodeDownlink(data);
    if (!draft.encoded.ok() || scripts->second.empty()) {
        return draft;
    }
    Result<std::unique_ptr<ScriptCodec>> other = Error{"同一脚本"};
    if (scripts->second != scripts->first) {
        other = ScriptCodec::compileFile(scripts->second, watchdog);
    }
    ScriptCodec* back = scripts->second == scripts->first ? encoder->get()
                        : other                           ? other->get()
                                                          : nullptr;
    if (back != nullptr && back->decodesDownlinks()) {
        draft.decodedBack =
            back->decodeDownlink(draft.encoded.bytes, draft.encoded.port, wallNow());
    }
    return draft;
}

namespace {} // namespace

Result<CodecPackage> readCodecPackage(const std::string& path) {
    const auto text = readRegularFile(path, CodecPackage::kMaxFileBytes);
    if (!text) {
        if (text.error().is(ErrorKind::TooLarge)) {
            return Error{path + ":文件大于 4 MB,不予读取", ErrorKind::TooLarge};
        }
        return text.error();
    }
    const Result<YAML::Node> root = parseYaml(*text, path);
    if (!root) {
        return root.error();
    }
    std::error_code error;
    const fs::path folder = fs::canonical(fs::path(path), error).parent_path();
    if (error) {
        return Error{path + ":" + error.message()};
    }
    CodecPackage package;
    package.file = path;
    try {
        Status read = root->IsMap()        ? readDeviceRepositoryForm(*root, folder, package)
                      : root->IsSequence() ? readCodecApiForm(*root, folder, package)
                                           : Status(Error{"不是解码器描述文件(*-codec.yaml 或 "
                                                          "examples.json)"});
        if (!read) {
            return Error{path + ":" + read.error().message};
        }
    } catch (const YAML::Exception& e) {
        return Error{path + ":" + std::to_string(e.mark.line + 1) + ": " + e.msg};
    }
    return package;
}

std::vector<ExampleOutcome> checkExamples(const CodecPackage& package, CallWatchdog& watchdog) {
    ExampleRunner runner(watchdog);
    std::vector<ExampleOutcome> outcomes;
    outcomes.reserve(package.examples.size());
    for (const CodecExample& example : package.examples) {
        outcomes.push_back(runner.run(example, package));
    }
    return outcomes;
}

std::string jsonDifference(std::string_view expected, std::string_view actual,
                           const std::string& path) {
    const auto wanted = json::parseTree(expected, kWholeValues);
    const auto got = json::parseTree(actual, kWholeValues);
    if (!wanted || !got) {
        return (path.empty() ? std::string("(整体)") : path) + ":不是有效的 JSON";
    }
    return difference(*wanted, *got, path);
}

std::string exampleData(const CodecExample& example) {
    const auto input = json::parseTree(example.input, kWholeValues);
    const json::TreeNode* data = input ? member(*input, "data") : nullptr;
    if (data == nullptr) {
        return "{}";
    }
    std::string out;
    appendTree(*data, out);
    return out;
}

const char* exampleKindText(CodecExample::Kind kind) {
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
