/*
 * Reads JSON text through one forward cursor, the slower and rarer paths of the reader whose
 * common cases are inline in the header. Decoding calls check and return content, while the skip
 * calls check the same syntax and keep nothing. Faults go through `fail`, which keeps the first
 * message and moves the cursor to the end, so later reads find nothing left and callers may test
 * `failed()` late. `finish` comes last, once the top-level value has been read.
 */
#include "json/JsonReader.h"

#include "core/Hex.h"
#include "core/Utf8.h"

#include <array>
#include <cstdio>

namespace ambrel::json {
namespace {

constexpr std::string_view kUnexpectedEnd = "unexpected end of JSON input";

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

using detail::kStringClasses;
using detail::NonAscii;
using detail::Plain;
using detail::Stop;

using detail::scanPlain;

constexpr std::uint32_t kReplacement = 0xFFFD;

} // namespace

std::string_view kindName(Kind kind) {
    switch (kind) {
    case Kind::Object:
        return "object";
    case Kind::Array:
        return "array";
    case Kind::String:
        return "string";
    case Kind::Number:
        return "number";
    case Kind::Bool:
        return "bool";
    case Kind::Null:
        return "null";
    }
    // Reached only by a value outside the enumeration; with no default case, a compiler can warn
    // when a new kind is left out.
    return "value";
}

std::string describeByte(unsigned char byte) {
    if (byte >= 0x20 && byte < 0x7F) {
        // The braces choose the initializer-list constructor, giving a string of three characters.
        return std::string{'\'', static_cast<char>(byte), '\''};
    }
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", byte);
    return text;
}

// Keeps pointers into `text` without copying, so the input must outlive the reader and the views
// it returns.
Reader::Reader(std::string_view text) : m_p(text.data()), m_end(text.data() + text.size()) {}

// Moving the cursor to the end is what stops the reader: each later step sees the end of input,
// and the fault it raises there is dropped because the first message stays.
void Reader::fail(std::string message) {
    if (!m_failed) {
        m_failed = true;
        m_error = std::move(message);
    }
    m_p = m_end;
}

// Fails on the byte at the cursor, or on the end of the input.
void Reader::failAt(std::string_view context) {
    if (atEnd()) {
        fail(std::string(kUnexpectedEnd));
        return;
    }
    fail("invalid character " + describeByte(static_cast<unsigned char>(*m_p)) + " " +
         std::string(context));
}

bool Reader::expect(char c, std::string_view context) {
    skipBlanks();
    if (!atEnd() && *m_p == c) {
        ++m_p;
        return true;
    }
    failAt(context);
    return false;
}

// Called by `peek` when no value can start here. After an earlier fault the `fail` call changes
// nothing, so the first message survives.
std::optional<Kind> Reader::peekFault() {
    if (m_failed || atEnd()) {
        fail(std::string(kUnexpectedEnd));
    } else {
        failAt("looking for beginning of value");
    }
    return std::nullopt;
}

Container Reader::enterObject() {
    expect('{', "looking for beginning of object");
    return {};
}

// The faults of a member loop: after a value, only a comma or the closing brace may follow; a
// key must be a string followed by a colon.
bool Reader::memberFault(MemberPart part) {
    switch (part) {
    case MemberPart::AfterValue:
        failAt("after object key:value pair");
        break;
    case MemberPart::KeyStart:
        failAt("looking for beginning of object key string");
        break;
    case MemberPart::AfterKey:
        failAt("after object key");
        break;
    }
    // Always false, so that `nextMember` can return the result of this call directly.
    return false;
}

Container Reader::enterArray() {
    expect('[', "looking for beginning of array");
    return {};
}

// The failure test must precede the `first` test: after a failed `enterArray`, `first` is still
// true and the call would report an element that is not there.
bool Reader::nextElement(Container& array) {
    skipBlanks();
    if (m_failed) {
        return false;
    }
    if (!atEnd() && *m_p == ']') {
        ++m_p;
        array.first = false;
        return false;
    }
    // True here promises only that a value must follow: for the text "[", the caller's next read
    // reports the unexpected end.
    if (array.first) {
        array.first = false;
        return true;
    }
    if (atEnd() || *m_p != ',') {
        failAt("after array element");
        return false;
    }
    ++m_p;
    skipBlanks();
    // A closing bracket straight after a comma is refused here, so "[1,]" is a fault while "[]" is
    // accepted above.
    if (!atEnd() && *m_p == ']') {
        failAt("looking for beginning of value");
        return false;
    }
    return true;
}

// A text with escapes or non-ASCII bytes, decoded.
std::string_view Reader::decodeText(std::string& scratch) {
    // `readText` has moved past blanks only, so the string is read again from its opening quote.
    // The view lasts until `scratch` changes; for keys that is at the latest the next key that
    // needs decoding.
    scratch.clear();
    readString(scratch);
    return scratch;
}

// Appends without clearing `out`; on a fault, the part decoded so far stays in it.
void Reader::readString(std::string& out) {
    if (!expect('"', "looking for beginning of string")) {
        return;
    }
    while (true) {
        const char* run = m_p;
        m_p = scanPlain(m_p, m_end);
        // Plain bytes are copied as a whole run; only the byte that ended the run needs a
        // decision.
        out.append(run, static_cast<std::size_t>(m_p - run));
        if (atEnd()) {
            fail(std::string(kUnexpectedEnd));
            return;
        }
        const unsigned char c = static_cast<unsigned char>(*m_p);
        if (c == '"') {
            ++m_p;
            return;
        }
        if (c == '\\') {
            readEscape(out);
        } else if (c >= 0x80) {
            readNonAscii(out);
        } else {
            failAt("in string literal");
        }
        if (m_failed) {
            return;
        }
    }
}

void Reader::readNonAscii(std::string& out) {
    const int length =
        utf8SequenceLength(std::string_view(m_p, static_cast<std::size_t>(m_end - m_p)));
    // An invalid sequence is replaced, not refused, and costs one byte, so decoding resumes at the
    // very next byte.
    if (length == 0) {
        appendUtf8(out, kReplacement);
        ++m_p;
        return;
    }
    out.append(m_p, static_cast<std::size_t>(length));
    m_p += length;
}

// Reads exactly four digits: "00E9" gives 14 * 16 + 9 = 233.
std::optional<std::uint32_t> Reader::readHex4() {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        const int digit = atEnd() ? -1 : hexDigitValue(*m_p);
        if (digit < 0) {
            failAt("in \\u hexadecimal character escape");
            return std::nullopt;
        }
        value = value * 16 + static_cast<std::uint32_t>(digit);
        ++m_p;
    }
    return value;
}

void Reader::readEscape(std::string& out) {
    ++m_p; // the backslash
    if (atEnd()) {
        fail(std::string(kUnexpectedEnd));
        return;
    }
    const char c = *m_p++;
    switch (c) {
    case '"':
    case '\\':
    case '/':
        out.push_back(c);
        return;
    case 'b':
        out.push_back('\b');
        return;
    case 'f':
        out.push_back('\f');
        return;
    case 'n':
        out.push_back('\n');
        return;
    case 'r':
        out.push_back('\r');
        return;
    case 't':
        out.push_back('\t');
        return;
    case 'u':
        break;
    default:
        // Step back so that the message names the character after the backslash.
        --m_p;
        failAt("in string escape code");
        return;
    }
    const auto unit = readHex4();
    if (!unit) {
        return;
    }
    if (*unit < 0xD800 || *unit > 0xDFFF) {
        appendUtf8(out, *unit);
        return;
    }
    // A high surrogate pairs only with a directly following \u low surrogate; anything else
    // leaves it alone, and the following escape is read on its own.
    if (*unit <= 0xDBFF && m_end - m_p >= 6 && m_p[0] == '\\' && m_p[1] == 'u') {
        const char* save = m_p;
        m_p += 2;
        const auto low = readHex4();
        if (!low) {
            return;
        }
        if (*low >= 0xDC00 && *low <= 0xDFFF) {
            // Each surrogate carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600.
            appendUtf8(out, 0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00));
            return;
        }
        m_p = save;
    }
    appendUtf8(out, kReplacement);
}

// The cursor must be on the opening quote, as `skipValue` knows from `peek`. It accepts the same
// strings as `readString`: bad UTF-8 and lone surrogates pass unchecked because decoding would
// only replace them.
void Reader::skipString() {
    ++m_p; // the opening quote
    while (true) {
        m_p = scanPlain(m_p, m_end);
        // `scanPlain` also stops at non-ASCII bytes, which need no look here, so walk on to a real
        // stop.
        while (m_p != m_end && kStringClasses[static_cast<unsigned char>(*m_p)] != Stop) {
            ++m_p;
        }
        if (atEnd()) {
            fail(std::string(kUnexpectedEnd));
            return;
        }
        const char c = *m_p;
        if (c == '"') {
            ++m_p;
            return;
        }
        if (c != '\\') {
            failAt("in string literal");
            return;
        }
        ++m_p;
        if (atEnd()) {
            fail(std::string(kUnexpectedEnd));
            return;
        }
        switch (*m_p++) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
            break;
        case 'u':
            if (!readHex4()) {
                return;
            }
            break;
        default:
            --m_p;
            failAt("in string escape code");
            return;
        }
    }
}

// Returns a view of the literal as written and leaves conversion and range to the caller; empty
// after a fault.
std::string_view Reader::readNumber() {
    skipBlanks();
    const char* start = m_p;
    auto digits = [this] {
        if (atEnd() || !isDigit(*m_p)) {
            failAt("in numeric literal");
            return false;
        }
        while (m_p != m_end && isDigit(*m_p)) {
            ++m_p;
        }
        return true;
    };
    if (!atEnd() && *m_p == '-') {
        ++m_p;
    }
    // A leading zero stands alone: "01" yields "0", and the "1" left behind is a fault for
    // whatever reads next.
    if (!atEnd() && *m_p == '0') {
        ++m_p;
    } else if (!digits()) {
        return {};
    }
    if (!atEnd() && *m_p == '.') {
        ++m_p;
        if (!digits()) {
            return {};
        }
    }
    if (!atEnd() && (*m_p == 'e' || *m_p == 'E')) {
        ++m_p;
        if (!atEnd() && (*m_p == '+' || *m_p == '-')) {
            ++m_p;
        }
        if (!digits()) {
            return {};
        }
    }
    return {start, static_cast<std::size_t>(m_p - start)};
}

void Reader::readLiteral(std::string_view word) {
    for (const char expected : word) {
        if (atEnd() || *m_p != expected) {
            failAt("in literal " + std::string(word));
            return;
        }
        ++m_p;
    }
}

bool Reader::readBool() {
    skipBlanks();
    // Whatever does not start with 't' is checked against "false". The result means something only
    // if the reader has not failed.
    const bool value = !atEnd() && *m_p == 't';
    readLiteral(value ? "true" : "false");
    return value;
}

void Reader::readNull() {
    skipBlanks();
    readLiteral("null");
}

void Reader::skipValue() {
    // Iterative, so that deep nesting in values nobody reads cannot exhaust the stack.
    std::string open;
    // One state serves all levels: a parent whose child has just closed is past its first member
    // by definition, so its state need not be saved.
    Container current;
    std::string_view key;
    while (!m_failed) {
        const auto kind = peek();
        if (!kind) {
            return;
        }
        switch (*kind) {
        case Kind::Object:
            open.push_back('{');
            current = enterObject();
            break;
        case Kind::Array:
            open.push_back('[');
            current = enterArray();
            break;
        case Kind::String:
            skipString();
            break;
        case Kind::Number:
            readNumber();
            break;
        case Kind::Bool:
            readBool();
            break;
        case Kind::Null:
            readNull();
            break;
        }
        // Step to the next value to read, closing every container that ends here.
        while (!open.empty() && !m_failed) {
            const bool more = open.back() == '{' ? nextMember(current, key) : nextElement(current);
            if (more) {
                break;
            }
            open.pop_back();
            // Back in the parent, a comma must now come before the next value: in "[[],1]" this
            // makes the step after "[]" expect one.
            current.first = false;
        }
        if (open.empty()) {
            return;
        }
    }
}

void Reader::finish() {
    skipBlanks();
    if (!m_failed && !atEnd()) {
        failAt("after top-level value");
    }
}

} // namespace ambrel::json
