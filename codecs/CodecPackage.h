#pragma once

#include "codecs/CodecRules.h"
#include "core/Result.h"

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

// The data of a downlink encoding example's input, as JSON; "{}" when it has none.
std::string exampleData(const CodecExample& example);

// "上行" / "下行编码" / "下行解码"
const char* exampleKindText(CodecExample::Kind kind);

} // namespace ambrel
