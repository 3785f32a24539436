#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ambrel {

// Appends the UTF-8 encoding of a code point.
inline void appendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Length of the valid UTF-8 sequence that starts text, or 0 when its first bytes are not one
// (a stray continuation byte, an overlong form, a surrogate, a code point above U+10FFFF, or a
// sequence cut short).
inline int utf8SequenceLength(std::string_view text) {
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    if (text.empty()) {
        return 0;
    }
    const unsigned char lead = at(0);
    int length = 0;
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
    if (text.size() < static_cast<std::size_t>(length) || at(1) < low || at(1) > high) {
        return 0;
    }
    for (int k = 2; k < length; ++k) {
        if ((at(static_cast<std::size_t>(k)) & 0xC0) != 0x80) {
            return 0;
        }
    }
    return length;
}

// Whether every byte belongs to a valid UTF-8 sequence.
inline bool isValidUtf8(std::string_view text) {
    while (!text.empty()) {
        if (static_cast<unsigned char>(text.front()) < 0x80) {
            text.remove_prefix(1);
            continue;
        }
        const int length = utf8SequenceLength(text);
        if (length == 0) {
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(length));
    }
    return true;
}

// The longest start of `text` of at most `limit` bytes that does not cut a UTF-8 sequence.
inline std::string_view utf8Prefix(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) {
        return text;
    }
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end;
    }
    return text.substr(0, end);
}

// At most `limit` bytes of an input, whole characters only, with "…" when it goes on: how an
// error text quotes what it refuses, so that a huge input never makes a huge message.
inline std::string excerpt(std::string_view text, std::size_t limit = 64) {
    std::string out(utf8Prefix(text, limit));
    if (out.size() < text.size()) {
        out += "…";
    }
    return out;
}

} // namespace ambrel
