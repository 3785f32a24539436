/*
 * Writes bytes as padded base64 and reads such text back. Encoding turns three bytes into four
 * characters and pads what is left over; decoding looks each character up in a table, gathers four
 * sextets and puts three bytes. Both appendBase64 and decodeBase64 add to the caller's string,
 * whose earlier content stays in front.
 */
#include "json/Base64.h"

#include <array>
#include <cstdint>

namespace ambrel {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Both markers are negative, so one test for >= 0 picks out the real sextets, 0 to 63.
constexpr std::int8_t kSkip = -2;
constexpr std::int8_t kBad = -1;

constexpr std::array<std::int8_t, 256> makeSextets() {
    std::array<std::int8_t, 256> table{};
    table.fill(kBad);
    for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    }
    table['\r'] = kSkip;
    table['\n'] = kSkip;
    return table;
}
constexpr auto kSextets = makeSextets();

// Position of the next character that is not a line break, from `i` on.
std::size_t skipLineBreaks(std::string_view text, std::size_t i) {
    while (i < text.size() && (text[i] == '\r' || text[i] == '\n')) {
        ++i;
    }
    return i;
}

Error illegalAt(std::size_t position) {
    return Error{"illegal base64 data at input byte " + std::to_string(position)};
}

} // namespace

void appendBase64(std::string& out, std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t n = bytes.size();
    for (; n >= 3; n -= 3, p += 3) {
        const std::uint32_t v = (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 0x3F];
        out += kAlphabet[(v >> 6) & 0x3F];
        out += kAlphabet[v & 0x3F];
    }
    if (n == 0) {
        return;
    }
    // One or two bytes remain, and the missing ones count as zero bits: "M" becomes "TQ==" and
    // "Ma" becomes "TWE=".
    const std::uint32_t v = (std::uint32_t{p[0]} << 16) | (n == 2 ? std::uint32_t{p[1]} << 8 : 0);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 0x3F];
    out += n == 2 ? kAlphabet[(v >> 6) & 0x3F] : '=';
    out += '=';
}

std::string encodeBase64(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    appendBase64(out, bytes);
    return out;
}

Status decodeBase64(std::string_view text, std::string& out) {
    // Written in place into room for the most the text can hold, cut to what it held.
    const std::size_t start = out.size();
    // Rounded up to whole groups, so put never runs past the room: 5 characters get 6 bytes,
    // though only 3 can be written before the text ends.
    out.resize(start + (text.size() + 3) / 4 * 3);
    char* written = out.data() + start;
    const auto put = [&](std::uint32_t byte) { *written++ = static_cast<char>(byte); };
    const auto done = [&](Status status) {
        out.resize(static_cast<std::size_t>(written - out.data()));
        return status;
    };
    std::uint32_t quad = 0;
    int count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const std::int8_t sextet = kSextets[static_cast<unsigned char>(c)];
        if (sextet == kSkip) {
            continue;
        }
        if (sextet >= 0) {
            quad = (quad << 6) | static_cast<std::uint32_t>(sextet);
            if (++count == 4) {
                put(quad >> 16);
                put(quad >> 8);
                put(quad);
                quad = 0;
                count = 0;
            }
            continue;
        }
        // The table marks '=' as bad too, so it arrives here with the illegal characters. It needs
        // two sextets before it, as one holds only 6 bits, less than a byte.
        if (c != '=' || count < 2) {
            return done(illegalAt(i));
        }
        // Padding: "xx==" or "xxx=", and nothing but line breaks after it.
        if (count == 2) {
            i = skipLineBreaks(text, i + 1);
            if (i >= text.size() || text[i] != '=') {
                return done(illegalAt(i));
            }
            // Two sextets are 12 bits, 4 of them spare: "TQ==" gives 19 and 16, so quad is 1232,
            // and 1232 >> 4 is 77, "M".
            put(quad >> 4);
        } else {
            // Three sextets are 18 bits: two bytes above 2 spare bits. The cast in put keeps the
            // low 8 bits of each shift.
            put(quad >> 10);
            put(quad >> 2);
        }
        i = skipLineBreaks(text, i + 1);
        if (i < text.size()) {
            return done(illegalAt(i));
        }
        return done(success());
    }
    // The text ended inside a group: "TQ" without padding fails at position 2, and its sextets put
    // no byte.
    if (count != 0) {
        return done(illegalAt(text.size()));
    }
    return done(success());
}

} // namespace ambrel
