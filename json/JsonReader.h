#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ambrel::json {

enum class Kind : std::uint8_t { Object, Array, String, Number, Bool, Null };

// "object", "array", "string", "number", "bool" or "null".
std::string_view kindName(Kind kind);

// Where a member loop stands inside one object or array.
struct Container {
    bool first = true;
};

namespace detail {

// Bytes that end the plain run of a string: the quote, the backslash, control characters and,
// for decoding, every non-ASCII byte (which needs a UTF-8 check).
enum : std::uint8_t { Plain = 0, Stop = 1, NonAscii = 2 };

constexpr std::array<std::uint8_t, 256> makeStringClasses() {
    std::array<std::uint8_t, 256> classes{};
    for (int c = 0; c < 0x20; ++c) {
        classes[c] = Stop;
    }
    classes['"'] = Stop;
    classes['\\'] = Stop;
    for (int c = 0x80; c < 0x100; ++c) {
        classes[c] = NonAscii;
    }
    return classes;
}
inline constexpr auto kStringClasses = makeStringClasses();

inline bool isBlank(char c) {
    // One comparison for the usual byte, which is none: every blank is at most a space.
    return static_cast<unsigned char>(c) <= ' ' &&
           (c == ' ' || c == '\t' || c == '\n' || c == '\r');
}

// The first byte from p on that is not plain ASCII string content (a quote, a backslash, a
// control character or a non-ASCII byte), or end.
inline const char* scanPlain(const char* p, const char* end) {
#if defined(__SSE2__)
    // Sixteen bytes at a time: a byte is special when it is below 0x20 or at least 0x80 (both
    // small as signed bytes), a quote or a backslash.
    const __m128i space = _mm_set1_epi8(0x20);
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    while (end - p >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i special = _mm_or_si128(
            _mm_cmplt_epi8(bytes, space),
            _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)));
        const int mask = _mm_movemask_epi8(special);
        if (mask != 0) {
            return p + __builtin_ctz(static_cast<unsigned>(mask));
        }
        p += 16;
    }
#endif
    while (p != end && kStringClasses[static_cast<unsigned char>(*p)] == Plain) {
        ++p;
    }
    return p;
}

} // namespace detail

// A strict cursor over one JSON text (RFC 8259). The first syntax fault stops it: every later
// call does nothing, and `syntaxError()` describes the fault in one line.
//
// Use: `peek()` tells the kind of the next value; the caller then reads it with the matching
// call (`enterObject`/`nextMember`, `enterArray`/`nextElement`, `readString`, `readNumber`,
// `readBool`, `readNull`) or skips it with `skipValue`. `finish()` checks that only blanks follow
// the top-level value.
class Reader {
public:
    explicit Reader(std::string_view text);

    bool failed() const { return m_failed; }
    const std::string& syntaxError() const { return m_error; }

    std::optional<Kind> peek();

    Container enterObject();
    // Moves to the next member and gives its decoded key; false at the closing brace or a fault.
    bool nextMember(Container& object, std::string_view& key);

    Container enterArray();
    // Moves to the next element; false at the closing bracket or a fault.
    bool nextElement(Container& array);

    // Appends the decoded text: escapes resolved, invalid UTF-8 and lone surrogates as U+FFFD.
    void readString(std::string& out);
    // The decoded text: a view into the input when it holds no escape and only ASCII, else
    // decoded into `scratch`.
    std::string_view readText(std::string& scratch);
    // The literal text of a number, checked against the number grammar.
    std::string_view readNumber();
    bool readBool();
    void readNull();
    void skipValue();

    void finish();

private:
    void skipBlanks() {
        while (m_p != m_end && detail::isBlank(*m_p)) {
            ++m_p;
        }
    }
    std::optional<Kind> peekFault();
    std::string_view decodeText(std::string& scratch);
    enum class MemberPart { AfterValue, KeyStart, AfterKey };
    bool memberFault(MemberPart part);
    bool atEnd() const { return m_p == m_end; }
    void fail(std::string message);
    void failAt(std::string_view context);
    bool expect(char c, std::string_view context);
    void readLiteral(std::string_view word);
    void skipString();
    void readEscape(std::string& out);
    std::optional<std::uint32_t> readHex4();
    void readNonAscii(std::string& out);

    const char* m_p;
    const char* m_end;
    bool m_failed = false;
    std::string m_error;
    std::string m_keyScratch;
};

// One-line name of a byte for error texts: 'x' when printable ASCII, else 0xHH.
std::string describeByte(unsigned char byte);

// The common cases inline: this runs for every token of every uplink.

inline std::optional<Kind> Reader::peek() {
    skipBlanks();
    if (m_p != m_end) {
        switch (*m_p) {
        case '{':
            return Kind::Object;
        case '[':
            return Kind::Array;
        case '"':
            return Kind::String;
        case 't':
        case 'f':
            return Kind::Bool;
        case 'n':
            return Kind::Null;
        case '-':
        case '0':
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7':
        case '8':
        case '9':
            return Kind::Number;
        default:
            break;
        }
    }
    return peekFault();
}

inline std::string_view Reader::readText(std::string& scratch) {
    skipBlanks();
    if (m_p != m_end && *m_p == '"') {
        const char* start = m_p + 1;
        const char* q = detail::scanPlain(start, m_end);
        if (q != m_end && *q == '"') {
            m_p = q + 1;
            return {start, static_cast<std::size_t>(q - start)};
        }
    }
    return decodeText(scratch);
}

inline bool Reader::nextMember(Container& object, std::string_view& key) {
    skipBlanks();
    if (m_p != m_end && *m_p == '}') {
        ++m_p;
        object.first = false;
        return false;
    }
    if (!object.first) {
        if (m_p == m_end || *m_p != ',') {
            return memberFault(MemberPart::AfterValue);
        }
        ++m_p;
        skipBlanks();
    }
    object.first = false;
    if (m_p == m_end || *m_p != '"') {
        return memberFault(MemberPart::KeyStart);
    }
    key = readText(m_keyScratch);
    skipBlanks();
    if (m_p != m_end && *m_p == ':') {
        ++m_p;
        return true;
    }
    return memberFault(MemberPart::AfterKey);
}

} // namespace ambrel::json
