/*
 * Runs a codec package's examples through its scripts and lists where the results differ from the
 * expected output. A runner picks the script for an example's kind, compiles it on first use and
 * calls it. The result is written as JSON text in the shape of an example's output and parsed
 * again, so that both sides are compared as trees. A script that cannot be used or an input that
 * cannot be read becomes a difference of that example, and the run goes on with the next one.
 */
#include "codecs/CodecExamples.h"

#include "json/JsonDiff.h"
#include "json/JsonTree.h"
#include "json/JsonWriter.h"

#include <QDateTime>
#include <QString>
#include <cstdlib>
#include <map>
#include <memory>

namespace ambrel {
namespace {

using json::kWholeValues;

// Said of an example whose encoder gives no fPort: the validators do not need one; Ambrel does.
constexpr const char* kNoPortNote =
    "说明:编码器没有给出 fPort;Ambrel 发送时需要端口(编码下行中可以填写)";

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
    const json::TreeNode* bytes = json::member(input, "bytes");
    if (bytes == nullptr || bytes->kind != json::Kind::Array) {
        return Error{"例子的 input 没有 bytes 数组"};
    }
    for (const json::TreeNode& byte : bytes->children) {
        const double value =
            byte.kind == json::Kind::Number ? std::strtod(byte.text.c_str(), nullptr) : -1;
        // An entry that is no number arrives as -1 and is refused here too. The range is tested
        // before the cast, so 1e300 is not converted to int; 1.5 is refused because it differs
        // from 1.
        if (value < 0 || value > 255 || value != static_cast<int>(value)) {
            return Error{"例子的 bytes 中有不是 0–255 整数的值:" + byte.text};
        }
        // Goes through unsigned char because 200 does not fit a signed char, and converting the
        // double straight to one would be undefined.
        out.bytes += static_cast<char>(static_cast<unsigned char>(value));
    }
    if (const json::TreeNode* port = json::member(input, "fPort");
        port != nullptr && port->kind == json::Kind::Number) {
        out.port = static_cast<int>(std::strtod(port->text.c_str(), nullptr));
    }
    if (const json::TreeNode* time = json::member(input, "recvTime");
        time != nullptr && time->kind == json::Kind::String) {
        const QDateTime parsed =
            QDateTime::fromString(QString::fromStdString(time->text), Qt::ISODateWithMs);
        // A time that cannot be parsed keeps the default instead of failing the example.
        if (parsed.isValid()) {
            out.received = WallTime(std::chrono::milliseconds(parsed.toMSecsSinceEpoch()));
        }
    }
    return out;
}

// What a decoding call gave, in the shape of an example's output.
std::string outputJson(const std::string& data, const std::vector<std::string>& errors,
                       const std::vector<std::string>& warnings) {
    // data is JSON text already and goes in unquoted; an empty one would leave the whole text
    // unparsable, hence null.
    return R"({"data":)" + (data.empty() ? std::string("null") : data) + R"(,"errors":)" +
           stringList(errors) + R"(,"warnings":)" + stringList(warnings) + "}";
}

// What an encoding call gave: its fPort only when it gave one.
std::string encodedJson(const EncodedDownlink& encoded) {
    std::string bytes = "[";
    for (std::size_t i = 0; i < encoded.bytes.size(); ++i) {
        // The cast makes a byte 0xFF come out as 255, not as -1 where char is signed.
        bytes += (i == 0 ? "" : ",") + std::to_string(static_cast<unsigned char>(encoded.bytes[i]));
    }
    return R"({"bytes":)" + bytes + "]" +
           (encoded.port != 0 ? R"(,"fPort":)" + std::to_string(encoded.port) : std::string()) +
           R"(,"errors":)" + stringList(encoded.errors) + R"(,"warnings":)" +
           stringList(encoded.warnings) + "}";
}

// Compares what a call gave with the example's output: the errors when the example expects
// some; else no errors, the members the example names, and its warnings (none when it names
// none).
std::vector<std::string> outputDifferences(const json::TreeNode& expected,
                                           const json::TreeNode& actual,
                                           std::initializer_list<const char*> members) {
    // Stands in for a list the example leaves out, so that a warning it does not mention counts as
    // a difference.
    const json::TreeNode none{"", json::Kind::Array, "", 0, false, {}};
    const json::TreeNode* wantedErrors = json::member(expected, "errors");
    const json::TreeNode& errors = wantedErrors != nullptr ? *wantedErrors : none;
    // Needs no null check because outputJson and encodedJson both write errors and warnings, even
    // when empty. Keep that if either changes.
    const json::TreeNode& gotErrors = *json::member(actual, "errors");
    // When errors are expected they alone decide: data, bytes and warnings are not compared.
    if (!errors.children.empty()) {
        return json::differences(errors, gotErrors, "errors");
    }
    std::vector<std::string> found;
    for (const json::TreeNode& error : gotErrors.children) {
        found.push_back("errors:期望 无,实际 " + error.text);
    }
    for (const char* name : members) {
        if (const json::TreeNode* wanted = json::member(expected, name)) {
            const json::TreeNode* got = json::member(actual, name);
            // encodedJson leaves out an fPort of 0, so an example that wants 10 reports "fPort:期望
            // 10,实际 无". Without the continue below, a null node would be compared.
            if (got == nullptr) {
                found.push_back(
                    std::string(name) + ":期望 " +
                    (wanted->kind == json::Kind::Number ? wanted->text : std::string("值")) +
                    ",实际 无");
                continue;
            }
            for (std::string& one : json::differences(*wanted, *got, name)) {
                found.push_back(std::move(one));
            }
        }
    }
    const json::TreeNode* wantedWarnings = json::member(expected, "warnings");
    for (std::string& one : json::differences(wantedWarnings != nullptr ? *wantedWarnings : none,
                                              *json::member(actual, "warnings"), "warnings")) {
        found.push_back(std::move(one));
    }
    return found;
}

// Owns the scripts compiled for one run and holds the watchdog by reference, so the watchdog must
// outlive it.
class ExampleRunner {
public:
    explicit ExampleRunner(CallWatchdog& watchdog) : m_watchdog(watchdog) {}

    ExampleOutcome run(const CodecExample& example, const CodecPackage& package) {
        // passed starts as false, so each early return below reports a failed example with its
        // reason in differences.
        ExampleOutcome outcome{example.kind, example.description, false, {}, {}};
        const std::string& path = example.kind == CodecExample::Kind::Uplink ? package.uplinkDecoder
                                  : example.kind == CodecExample::Kind::DownlinkEncode
                                      ? package.downlinkEncoder
                                      : package.downlinkDecoder;
        Result<std::string> actual = call(example, path, outcome.notes);
        if (!actual) {
            outcome.differences.push_back(actual.error().message);
            return outcome;
        }
        const auto expected = json::parseTree(example.output, kWholeValues);
        const auto got = json::parseTree(*actual, kWholeValues);
        if (!expected || expected->kind != json::Kind::Object || !got) {
            outcome.differences.push_back("例子的 output 不是对象");
            return outcome;
        }
        outcome.differences = example.kind == CodecExample::Kind::DownlinkEncode
                                  ? outputDifferences(*expected, *got, {"bytes", "fPort"})
                                  : outputDifferences(*expected, *got, {"data"});
        outcome.passed = outcome.differences.empty();
        return outcome;
    }

private:
    // Gives the output as JSON text, errors of the script included; an Error means the script was
    // not called. notes is filled only when encoding.
    Result<std::string> call(const CodecExample& example, const std::string& path,
                             std::vector<std::string>& notes) {
        ScriptCodec* codec = script(path);
        if (codec == nullptr) {
            // script() stores an entry for path even when it returns null, so this find cannot
            // miss.
            return Error{"脚本无法使用:" + m_scripts.find(path)->second.error().message};
        }
        const auto input = json::parseTree(example.input, kWholeValues);
        if (!input || input->kind != json::Kind::Object) {
            return Error{"例子的 input 不是对象"};
        }
        if (example.kind == CodecExample::Kind::DownlinkEncode) {
            // The encoder gets the example's input text as it stands; the parse above only made
            // sure that it is an object.
            const EncodedDownlink encoded = codec->encodeDownlinkInput(example.input);
            notes = encoded.notes;
            if (encoded.ok() && encoded.port == 0) {
                notes.emplace_back(kNoPortNote);
            }
            return encodedJson(encoded);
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

    // Compiles each path once and keeps failures too, so a script that does not compile is not
    // tried again for the next example. Where a package names one file for all three kinds, they
    // share one codec. The pointer belongs to m_scripts and stays valid as others are added, since
    // a map does not move its elements.
    ScriptCodec* script(const std::string& path) {
        auto found = m_scripts.find(path);
        if (found == m_scripts.end()) {
            // An empty path means the package has no script for this kind; the stored error then
            // fails its examples without a file being opened.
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

} // namespace

// Outcomes keep the order of package.examples, one for each, so an index is good for both.
std::vector<ExampleOutcome> checkExamples(const CodecPackage& package, CallWatchdog& watchdog) {
    ExampleRunner runner(watchdog);
    std::vector<ExampleOutcome> outcomes;
    outcomes.reserve(package.examples.size());
    for (const CodecExample& example : package.examples) {
        outcomes.push_back(runner.run(example, package));
    }
    return outcomes;
}

} // namespace ambrel
