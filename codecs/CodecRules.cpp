/*
 * Finds the rule for a frame or a device, and turns the rule list into JSON text and back. Reading
 * goes from file to text to decodeCodecRules(), which gives the complete list or an error; writing
 * goes through checkCodecRulesFit() first, so both directions hold to the same limits on rule
 * count and file size. The order of the list is kept both ways, because lookups take the first
 * rule that fits.
 */
#include "codecs/CodecRules.h"

#include "core/Files.h"
#include "json/JsonFields.h"
#include "json/JsonWriter.h"

#include <array>

namespace ambrel {
namespace {

constexpr std::array<std::string_view, 1> kFileKeys{"rules"};
constexpr std::array<std::string_view, 5> kRuleKeys{"device", "port", "codec", "file", "package"};
constexpr std::string_view kCayenne = "cayennelpp";
constexpr std::string_view kScript = "javascript";

} // namespace

// The result points into the rules vector, so it holds only until the list is changed or
// destroyed; null means no rule fits.
const CodecRule* CodecRules::match(std::string_view devEui, int port) const {
    for (const CodecRule& rule : rules) {
        if (rule.matches(devEui, port)) {
            return &rule;
        }
    }
    return nullptr;
}

const CodecRule* CodecRules::scriptRuleFor(std::string_view devEui) const {
    // Neither the port nor an earlier CayenneLpp rule stops the search: a device with CayenneLpp
    // on port 1 and then a script on port 2 gets the second rule.
    for (const CodecRule& rule : rules) {
        if (rule.codec == CodecRule::Codec::Script &&
            (rule.devEui.empty() || rule.devEui == devEui)) {
            return &rule;
        }
    }
    return nullptr;
}

std::string codecRulesFileName(std::string_view workingDirectory) {
    return std::string(workingDirectory) + "/Ambrel.codecs.json";
}

std::string encodeCodecRules(const CodecRules& rules) {
    std::string out = "{\n\t\"rules\": [";
    for (std::size_t i = 0; i < rules.rules.size(); ++i) {
        const CodecRule& rule = rules.rules[i];
        out += i == 0 ? "\n\t\t{" : ",\n\t\t{";
        out += "\"device\": ";
        json::appendString(out, rule.devEui);
        // A rule for every port is written without the key, which decoding reads back as none.
        // Port 0 is still written, as the test is for presence and not for the value.
        if (rule.port) {
            out += ", \"port\": " + std::to_string(*rule.port);
        }
        out += ", \"codec\": ";
        json::appendString(out, rule.codec == CodecRule::Codec::Script ? kScript : kCayenne);
        if (rule.codec == CodecRule::Codec::Script) {
            out += ", \"file\": ";
            json::appendString(out, rule.scriptPath);
            if (!rule.packagePath.empty()) {
                out += ", \"package\": ";
                json::appendString(out, rule.packagePath);
            }
        }
        out += '}';
    }
    out += rules.rules.empty() ? "]\n}\n" : "\n\t]\n}\n";
    return out;
}

Result<CodecRules> decodeCodecRules(std::string_view text) {
    CodecRules decoded;
    std::optional<Error> invalid;
    json::Reader reader(text);
    json::FieldDecoder d(reader);
    d.record(kFileKeys, {"value", "", "codec rules"}, [&](int) {
        d.list(
            {"codec rules", "rules", "array"}, [] {},
            [&] {
                CodecRule rule;
                std::string codec;
                bool hasPort = false;
                std::uint8_t port = 0;
                d.record(kRuleKeys, {"codec rules", "rules", "rule"}, [&](int key) {
                    switch (key) {
                    case json::keyIndex(kRuleKeys, "device"):
                        return d.text(rule.devEui, {"rule", "device", "string"});
                    case json::keyIndex(kRuleKeys, "port"):
                        // Tells a rule with port 0 from one without the key, as the local port
                        // holds 0 in both cases.
                        hasPort = true;
                        return d.integer(port, {"rule", "port", "uint8"});
                    case json::keyIndex(kRuleKeys, "codec"):
                        return d.text(codec, {"rule", "codec", "string"});
                    case json::keyIndex(kRuleKeys, "file"):
                        return d.text(rule.scriptPath, {"rule", "file", "string"});
                    default:
                        return d.text(rule.packagePath, {"rule", "package", "string"});
                    }
                });
                if (hasPort) {
                    rule.port = port;
                }
                // A javascript rule with no file or an empty one is refused below, and so is a
                // missing codec key, which leaves codec empty.
                if (codec == kScript && !rule.scriptPath.empty()) {
                    rule.codec = CodecRule::Codec::Script;
                } else if (codec != kCayenne && !invalid) {
                    // The current rule is not in the list yet, so with two decoded before it the
                    // message says rule 3.
                    invalid =
                        Error{"rule " + std::to_string(decoded.rules.size() + 1) +
                              ": codec must be \"cayennelpp\", or \"javascript\" with a file"};
                }
                decoded.rules.push_back(std::move(rule));
            });
    });
    reader.finish();
    // Reading errors go before a codec complaint, since the rules collected up to such an error
    // may be incomplete.
    if (Status read = d.outcome(); !read) {
        return read.error();
    }
    if (invalid) {
        return *invalid;
    }
    if (decoded.rules.size() > kMaxCodecRules) {
        return Error{"规则超过 " + std::to_string(kMaxCodecRules) + " 条"};
    }
    return decoded;
}

Result<CodecRules> readCodecRulesFile(const std::string& path) {
    const auto text = readRegularFile(path, kMaxCodecRulesFileBytes);
    if (!text) {
        return text.error();
    }
    return decodeCodecRules(*text);
}

Status checkCodecRulesFit(const CodecRules& rules) {
    if (rules.rules.size() > kMaxCodecRules) {
        return Error{"解码规则最多 " + std::to_string(kMaxCodecRules) + " 条,现有 " +
                         std::to_string(rules.rules.size()) + " 条",
                     ErrorKind::TooLarge};
    }
    // Measured on the encoded text, so long paths can reach this limit with far fewer than
    // kMaxCodecRules rules.
    if (encodeCodecRules(rules).size() > kMaxCodecRulesFileBytes) {
        return Error{"解码规则文件将超过 1 MB", ErrorKind::TooLarge};
    }
    return success();
}

Status writeCodecRulesFile(const std::string& path, const CodecRules& rules) {
    // Checked before replaceFile(), so refused rules leave the file on disk as it was.
    if (Status fits = checkCodecRulesFit(rules); !fits) {
        return fits;
    }
    return replaceFile(path, encodeCodecRules(rules), 0644);
}

} // namespace ambrel
