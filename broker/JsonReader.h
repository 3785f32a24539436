#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ambrel::json {

enum class Kind : std::uint8_t { Object, Array, String, Number, Bool, Null };

// "object", "array", "string", "number", "bool" or "null".
std::string_view kindName(Kind kind);

// Where a member loop stands inside one object or array.
struct Container {
    bool first = true;
};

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
    void skipBlanks();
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

// Appends the UTF-8 encoding of a code point.
void appendUtf8(std::string& out, std::uint32_t codePoint);

// One-line name of a byte for error texts: 'x' when printable ASCII, else 0xHH.
std::string describeByte(unsigned char byte);

} // namespace ambrel::json
