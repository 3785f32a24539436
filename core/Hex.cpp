/*
 * Lays bytes out as a dump for people and turns hex digits back into bytes. The dump writes
 * through the header's appendHexByte, the decoder reads through its hexDigitValue. Decoding checks
 * the whole text before it converts any, so a failure leaves no partial result.
 */
#include "core/Hex.h"

#include "core/Utf8.h"

#include <algorithm>
#include <cstdio>

namespace ambrel {
namespace {

constexpr std::string_view kDecoder = "hex: ";

// A byte read as a code point of Latin-1 is printable when it is a graphic character or the
// ASCII blank: controls (below 0x20, 0x7F to 0x9F), the no-break space and the soft hyphen
// are not.
bool printable(unsigned char byte) {
    return (byte >= 0x20 && byte < 0x7F) || (byte > 0xA0 && byte != 0xAD);
}

std::string invalidByte(unsigned char byte) {
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", byte);
    std::string text = std::string(kDecoder) + "invalid byte: " + code;
    if (printable(byte)) {
        text += " '";
        appendUtf8(text, byte);
        text += '\'';
    }
    return text;
}

} // namespace

std::string hexDump(std::string_view bytes, std::size_t limit) {
    std::string out;
    // Not rounded to whole lines: a limit of 20 gives one full line and one of four bytes.
    const std::size_t shown = std::min(bytes.size(), limit);
    for (std::size_t line = 0; line < shown; line += 16) {
        char offset[24];
        std::snprintf(offset, sizeof offset, "%04zx  ", line);
        out += offset;
        std::string text;
        for (std::size_t i = line; i < line + 16; ++i) {
            if (i < shown) {
                const auto byte = static_cast<unsigned char>(bytes[i]);
                appendHexByte(out, byte);
                out += ' ';
                text += byte >= 0x20 && byte < 0x7f ? static_cast<char>(byte) : '.';
            } else {
                // As wide as two digits and a blank, so the text column of a short last line stays
                // aligned.
                out += "   ";
            }
            if (i == line + 7) {
                out += ' ';
            }
        }
        out += " |" + text + "|\n";
    }
    if (shown < bytes.size()) {
        out += "…(共 " + std::to_string(bytes.size()) + " 字节)\n";
    }
    return out;
}

Result<std::string> decodeHex(std::string_view text) {
    // Once this loop has passed, hexDigitValue cannot give -1 in the conversion below, where it
    // would spoil the shifted value.
    for (const char c : text) {
        if (hexDigitValue(c) < 0) {
            return Error{invalidByte(static_cast<unsigned char>(c))};
        }
    }
    if (text.size() % 2 != 0) {
        return Error{std::string(kDecoder) + "odd length hex string"};
    }
    std::string bytes;
    bytes.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        // For "4a" this is 4 << 4 | 10, the byte 0x4A.
        bytes += static_cast<char>(hexDigitValue(text[i]) << 4 | hexDigitValue(text[i + 1]));
    }
    return bytes;
}

} // namespace ambrel
