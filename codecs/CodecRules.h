#pragma once

#include "core/Result.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ambrel {

// Which codec decodes the payloads of which device and port.
struct CodecRule {
    enum class Codec { CayenneLpp, Script };

    std::string devEui;      // compared exactly; empty for every device
    std::optional<int> port; // none for every port
    Codec codec = Codec::CayenneLpp;
    std::string scriptPath; // of a Script codec
    // The codec YAML or examples.json the rule was imported from: its downlink scripts and
    // examples. Empty for a rule made by hand.
    std::string packagePath;

    bool matches(std::string_view device, int framePort) const {
        return (devEui.empty() || devEui == device) && (!port || *port == framePort);
    }
    bool operator==(const CodecRule&) const = default;
};

// Whether `first`, placed before `later`, decodes every frame `later` would: `later` is then
// never used.
inline bool shadows(const CodecRule& first, const CodecRule& later) {
    return (first.devEui.empty() || first.devEui == later.devEui) &&
           (!first.port || first.port == later.port);
}

// The rules in order: the first that matches a frame decodes it.
struct CodecRules {
    std::vector<CodecRule> rules;

    const CodecRule* match(std::string_view devEui, int port) const;
    // The first script rule for the device, whatever the port: its codec encodes the device's
    // downlinks.
    const CodecRule* scriptRuleFor(std::string_view devEui) const;
    bool operator==(const CodecRules&) const = default;
};

// The rules' file beside the settings: <dir>/Ambrel.codecs.json.
std::string codecRulesFileName(std::string_view workingDirectory);
inline constexpr std::size_t kMaxCodecRulesFileBytes = 1024 * 1024;
inline constexpr std::size_t kMaxCodecRules = 1000;

// The file's text, tab-indented:
//   {"rules": [{"device": "0080…", "port": 2, "codec": "cayennelpp"},
//              {"device": "", "codec": "javascript", "file": "/path/decoder.js",
//               "package": "/path/decoder-codec.yaml"}]}
std::string encodeCodecRules(const CodecRules& rules);
// All or nothing: a rule that is not understood refuses the whole text, with the reason.
Result<CodecRules> decodeCodecRules(std::string_view text);

// The file as Ambrel.json is read and written: only a regular file of at most
// kMaxCodecRulesFileBytes (NotFound when there is none), replaced atomically, mode 0644.
Result<CodecRules> readCodecRulesFile(const std::string& path);
// Refuses, with the reason, rules the file could not hold for readCodecRulesFile() to read back.
Status writeCodecRulesFile(const std::string& path, const CodecRules& rules);
// What writeCodecRulesFile() would refuse: more than kMaxCodecRules rules, or a file over
// kMaxCodecRulesFileBytes.
Status checkCodecRulesFit(const CodecRules& rules);

} // namespace ambrel
