#include "json/JsonWriter.h"

#include "core/Utf8.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace ambrel::json {
namespace {

constexpr std::array<bool, 256> kNeedsEscape = [] {
    std::array<bool, 256> table{};
    for (std::size_t c = 0; c < table.size(); ++c) {
        table[c] =
            c < 0x20 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&' || c >= 0x80;
    }
    return table;
}();

// Bytes on their way into a string, gathered in a small buffer first: a JSON body escaped into
// a line has an escape every few bytes, and appending each to the string costs more than the
// byte itself.
class Gathered {
public:
    explicit Gathered(std::string& out) : m_out(out) {}
    ~Gathered() { flush(); }
    Gathered(const Gathered&) = delete;
    Gathered& operator=(const Gathered&) = delete;

    void put(char c) {
        if (m_used == sizeof m_buffer) {
            flush();
        }
        m_buffer[m_used++] = c;
    }
    void put(const char* bytes, std::size_t count) {
        if (m_used + count > sizeof m_buffer) {
            flush();
        }
        std::memcpy(m_buffer + m_used, bytes, count);
        m_used += count;
    }
    void flush() {
        m_out.append(m_buffer, m_used);
        m_used = 0;
    }

private:
    std::string& m_out;
    char m_buffer[1024];
    std::size_t m_used = 0;
};

void putShortEscape(Gathered& out, unsigned char c) {
    switch (c) {
    case '"':
        return out.put("\\\"", 2);
    case '\\':
        return out.put("\\\\", 2);
    case '\n':
        return out.put("\\n", 2);
    case '\r':
        return out.put("\\r", 2);
    case '\t':
        return out.put("\\t", 2);
    default:
        static constexpr char kDigits[] = "0123456789abcdef";
        const char escape[] = {'\\', 'u', '0', '0', kDigits[c >> 4], kDigits[c & 0xF]};
        return out.put(escape, sizeof escape);
    }
}

// The string with its escapes; an invalid UTF-8 byte becomes \ufffd, or when `strict`, ends it
// with false and `out` as it was.
bool appendEscaped(std::string& out, std::string_view text, bool strict) {
    const std::size_t before = out.size();
    {
        Gathered gathered(out);
        gathered.put('"');
        const char* at = text.data();
        const char* const end = at + text.size();
        while (at < end) {
            const auto c = static_cast<unsigned char>(*at);
            if (!kNeedsEscape[c]) {
                gathered.put(*at++);
                continue;
            }
            if (c < 0x80) {
                putShortEscape(gathered, c);
                ++at;
                continue;
            }
            const auto rest = static_cast<std::size_t>(end - at);
            const auto length = static_cast<std::size_t>(utf8SequenceLength({at, rest}));
            if (length == 0 && strict) {
                gathered.flush();
                out.resize(before);
                return false;
            }
            if (length == 0) {
                gathered.put("\\ufffd", 6);
                ++at;
            } else if (length == 3 && c == 0xE2 && static_cast<unsigned char>(at[1]) == 0x80 &&
                       (at[2] == '\xA8' || at[2] == '\xA9')) {
                gathered.put(at[2] == '\xA8' ? "\\u2028" : "\\u2029", 6);
                at += 3;
            } else {
                gathered.put(at, length);
                at += length;
            }
        }
        gathered.put('"');
    }
    return true;
}

} // namespace

void appendString(std::string& out, std::string_view text) {
    appendEscaped(out, text, false);
}

bool appendUtf8String(std::string& out, std::string_view text) {
    return appendEscaped(out, text, true);
}

void appendNumber(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    char text[32];
    // Whole numbers as integers, whatever their size: a count of a million is 1000000, never
    // 1e+06, which readers that expect an integer refuse.
    constexpr double kExactIntegers = 9007199254740992.0; // 2^53
    if (value == std::trunc(value) && std::abs(value) < kExactIntegers) {
        const auto end =
            std::to_chars(text, text + sizeof text, static_cast<std::int64_t>(value)).ptr;
        out.append(text, end);
        return;
    }
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    out.append(text, end);
}

} // namespace ambrel::json
