#pragma once

#include "codecs/CodecRules.h"
#include "codecs/ScriptCodec.h"
#include "core/Result.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ambrel {

// An example a codec's maker ships with it: the input of one call and what it must give, both
// as JSON.
struct CodecExample {
    enum class Kind { Uplink, DownlinkEncode, DownlinkDecode };
    Kind kind = Kind::Uplink;
    std::string description;
    std::string input;
    std::string output;
};

// A codec as device makers ship it: either a device repository's `*-codec.yaml`
// (uplinkDecoder, downlinkEncoder and downlinkDecoder, each a fileName and its examples) or the
// payload codec API's `examples.json` (a list of examples with their type, the script being the
// package.json's main, or index.js, beside it). Scripts are paths inside the file's folder.
struct CodecPackage {
    static constexpr std::size_t kMaxFileBytes = 4 * 1024 * 1024;
    static constexpr std::size_t kMaxExamples = 1000;

    std::string file;
    std::string uplinkDecoder; // absolute paths; empty when the codec has none
    std::string downlinkEncoder;
    std::string downlinkDecoder;
    std::vector<CodecExample> examples;
};

Result<CodecPackage> readCodecPackage(const std::string& path);

// How one example went.
struct ExampleOutcome {
    CodecExample::Kind kind = CodecExample::Kind::Uplink;
    std::string description;
    bool passed = false;
    std::string difference; // of a failure: where and how the result differs ("data.speed:…")
};

// Runs every example through its script, each call bounded as decoding is. An example without
// a recvTime gets kExampleTime.
inline constexpr std::int64_t kExampleTimeMs = 1704067200000; // 2024-01-01T00:00:00Z
std::vector<ExampleOutcome> checkExamples(const CodecPackage& package, CallWatchdog& watchdog);

// The first difference between two JSON values, as the repositories' validators compare them
// (numbers by value, members in any order): empty when equal, else "<path>:期望 …,实际 …".
std::string jsonDifference(std::string_view expected, std::string_view actual,
                           const std::string& path);

// The data of a downlink encoding example's input, as JSON; "{}" when it has none.
std::string exampleData(const CodecExample& example);

// A downlink encoded by a rule's codec: the encodeDownlink of its imported package, or of its
// own script; and the bytes decoded back by the codec's decodeDownlink when it has one.
struct DownlinkEncoding {
    EncodedDownlink encoded;
    std::optional<DecodedPayload> decodedBack;
};
DownlinkEncoding encodeDownlinkWith(const CodecRule& rule, std::string_view data,
                                    CallWatchdog& watchdog);

// "上行" / "下行编码" / "下行解码"
const char* exampleKindText(CodecExample::Kind kind);

} // namespace ambrel
