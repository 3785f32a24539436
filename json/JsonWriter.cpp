#include "json/JsonWriter.h"

#include "core/Hex.h"
#include "core/Utf8.h"

#include <charconv>
#include <cmath>

namespace ambrel::json {
namespace {

bool needsEscape(unsigned char c) {
    return c < 0x20 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&' || c >= 0x80;
}

void appendShortEscape(std::string& out, unsigned char c) {
    switch (c) {
    case '"':
        out += "\\\"";
        return;
    case '\\':
        out += "\\\\";
        return;
    case '\n':
        out += "\\n";
        return;
    case '\r':
        out += "\\r";
        return;
    case '\t':
        out += "\\t";
        return;
    default:
        out += "\\u00";
        appendHexByte(out, c);
    }
}

} // namespace

void appendString(std::string& out, std::string_view text) {
    out += '"';
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t run = i;
        while (i < text.size() && !needsEscape(static_cast<unsigned char>(text[i]))) {
            ++i;
        }
        out.append(text.substr(run, i - run));
        if (i == text.size()) {
            break;
        }
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            appendShortEscape(out, c);
            ++i;
            continue;
        }
        const auto length = static_cast<std::size_t>(utf8SequenceLength(text.substr(i)));
        if (length == 0) {
            out += "\\ufffd";
            ++i;
        } else if (length == 3 && c == 0xE2 && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                   (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
            out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
            i += 3;
        } else {
            out.append(text.substr(i, length));
            i += length;
        }
    }
    out += '"';
}

void appendNumber(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    out.append(text, end);
}

} // namespace ambrel::json
