#pragma once

#include "core/Result.h"

#include <string>
#include <string_view>

namespace ambrel {

// Appends two lower-case hex digits.
inline void appendHexByte(std::string& out, unsigned char byte) {
    static constexpr char kDigits[] = "0123456789abcdef";
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0xF];
}

// Two lower-case hex digits per byte, no separators.
inline std::string hexText(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        appendHexByte(text, static_cast<unsigned char>(c));
    }
    return text;
}

// The value of a hexadecimal digit of either case, or -1.
inline int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// A hex dump for people: per line of 16 bytes, the offset, the bytes in hex and the printable
// ones as text ("0010  48 65 6c 6c 6f …  |Hello…|"). At most `limit` bytes, then a line saying
// how many there are in all.
std::string hexDump(std::string_view bytes, std::size_t limit = 65536);

// Decodes hex digits (either case, no separators) into bytes. Failures read
// "hex: invalid byte: U+0067 'g'" for the first byte that is not a digit (the quoted character
// only when printable) or "hex: odd length hex string"; an invalid byte is reported first.
Result<std::string> decodeHex(std::string_view text);

} // namespace ambrel
