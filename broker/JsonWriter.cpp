/*
 * Appends text to a string as a quoted JSON string. Plain runs are copied whole; the bytes that
 * needsEscape picks out are either escaped or, from 0x80 up, checked as UTF-8. Valid sequences
 * pass unchanged except U+2028 and U+2029, and bytes that fit no sequence become U+FFFD, so the
 * output is valid UTF-8 whatever comes in.
 */
#include "broker/JsonWriter.h"

#include "broker/JsonReader.h"

namespace ambrel::json {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

bool needsEscape(unsigned char c) {
    // Bytes from 0x80 up only stop the fast run here; appendString then decides whether they need
    // replacing.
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
        out += kHexDigits[c >> 4];
        out += kHexDigits[c & 0xF];
    }
}

// Length of the valid UTF-8 sequence at text[i], or 0.
std::size_t validSequence(std::string_view text, std::size_t i) {
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = at(i);
    std::size_t length = 0;
    // Bounds of the second byte, which some leads narrow: E0 80 is refused as overlong, ED A0 as a
    // surrogate, F4 90 as beyond U+10FFFF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // The length is tested first, so that a sequence cut off by the end of the text is not read
    // past it.
    if (text.size() - i < length || at(i + 1) < low || at(i + 1) > high) {
        return 0;
    }
    for (std::size_t k = 2; k < length; ++k) {
        if ((at(i + k) & 0xC0) != 0x80) {
            return 0;
        }
    }
    return length;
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
        const std::size_t length = validSequence(text, i);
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

} // namespace ambrel::json
