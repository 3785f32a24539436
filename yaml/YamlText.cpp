#include "yaml/YamlText.h"

#include "json/JsonWriter.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <yaml-cpp/yaml.h>

namespace ambrel {
namespace {

// A plain scalar as a JSON number, when it is one: decimal, or YAML's 0x and 0o integers.
std::optional<std::string> numberText(const std::string& text) {
    if (text.empty()) {
        return std::nullopt;
    }
    const bool negative = text[0] == '-';
    const std::string_view digits = std::string_view(text).substr(negative || text[0] == '+');
    if (digits.starts_with("0x") || digits.starts_with("0o")) {
        errno = 0;
        char* end = nullptr;
        const std::string body(digits.substr(2));
        const long long value = std::strtoll(body.c_str(), &end, digits[1] == 'x' ? 16 : 8);
        if (body.empty() || *end != '\0' || errno != 0) {
            return std::nullopt;
        }
        return std::to_string(negative ? -value : value);
    }
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (*end != '\0' || !std::isfinite(value) ||
        text.find_first_not_of("+-0123456789.eE") != std::string::npos) {
        return std::nullopt;
    }
    // JSON has no leading '+', '.' or trailing '.': write those through the value.
    if (text[0] == '+' || digits.starts_with(".") || text.back() == '.' ||
        (digits.size() > 1 && digits[0] == '0' && digits[1] != '.')) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%.17g", value);
        return std::string(buffer);
    }
    return text;
}

void appendJson(const YAML::Node& node, std::string& out) {
    switch (node.Type()) {
    case YAML::NodeType::Map: {
        out += '{';
        bool first = true;
        for (auto it = node.begin(); it != node.end(); ++it) {
            out += first ? "" : ",";
            first = false;
            json::appendString(out, it->first.IsScalar() ? it->first.Scalar() : std::string());
            out += ':';
            appendJson(it->second, out);
        }
        out += '}';
        return;
    }
    case YAML::NodeType::Sequence: {
        out += '[';
        for (std::size_t i = 0; i < node.size(); ++i) {
            out += i == 0 ? "" : ",";
            appendJson(node[i], out);
        }
        out += ']';
        return;
    }
    case YAML::NodeType::Scalar: {
        const std::string& text = node.Scalar();
        if (node.Tag() != "!") { // plain, not quoted
            if (text == "true" || text == "false" || text == "null" || text == "~") {
                out += text == "~" ? "null" : text;
                return;
            }
            if (const auto number = numberText(text)) {
                out += *number;
                return;
            }
        }
        json::appendString(out, text);
        return;
    }
    case YAML::NodeType::Null:
    case YAML::NodeType::Undefined:
        out += "null";
        return;
    }
}

} // namespace

Status checkYamlNesting(std::string_view text, const std::string& fileName) {
    int depth = 0;
    char quote = 0;
    int line = 1;
    for (const char c : text) {
        if (c == '\n') {
            ++line;
            quote = 0; // a YAML flow scalar may span lines; over-counting depth is harmless
        } else if (quote != 0) {
            quote = c == quote ? 0 : quote;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxYamlNesting) {
                return Error{fileName + ":" + std::to_string(line) + ": 嵌套超过 " +
                             std::to_string(kMaxYamlNesting) + " 层"};
            }
        } else if (c == ']' || c == '}') {
            depth = std::max(0, depth - 1);
        }
    }
    return success();
}

Result<YAML::Node> parseYaml(std::string_view text, const std::string& fileName) {
    if (const Status nesting = checkYamlNesting(text, fileName); !nesting) {
        return nesting.error();
    }
    try {
        return YAML::Load(std::string(text));
    } catch (const YAML::Exception& e) {
        return Error{fileName + ":" + std::to_string(e.mark.line + 1) +
                     ": 不是有效的 YAML:" + e.msg};
    }
}

std::string yamlToJson(const YAML::Node& node) {
    std::string out;
    appendJson(node, out);
    return out;
}

} // namespace ambrel
