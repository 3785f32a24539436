#pragma once

#include "core/Result.h"
#include "json/JsonReader.h"

#include <array>
#include <charconv>
#include <concepts>
#include <deque>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace ambrel::json {

// The field that a value is meant for, for fault descriptions: "UserData.port of type uint8".
struct Field {
    std::string_view record;
    std::string_view key;
    std::string_view type;
};

// Index of the key in `keys`: an exact match first, then one that differs only in the case of
// ASCII letters; -1 when none matches. `hint` is the index to try first (members usually come
// in the order of the record).
inline int matchKey(std::string_view key, std::span<const std::string_view> keys,
                    std::size_t hint = 0);

// The value of a plain integer literal (optional minus sign, digits) when it fits `Int`.
template <std::integral Int> std::optional<Int> parseInteger(std::string_view literal) {
    const bool negative = !literal.empty() && literal.front() == '-';
    if (negative) {
        literal.remove_prefix(1);
    }
    if (literal.empty()) {
        return std::nullopt;
    }
    std::uint64_t magnitude = 0;
    for (const char c : literal) {
        if (c < '0' || c > '9' || __builtin_mul_overflow(magnitude, 10u, &magnitude) ||
            __builtin_add_overflow(magnitude, static_cast<unsigned>(c - '0'), &magnitude)) {
            return std::nullopt;
        }
    }
    using Limits = std::numeric_limits<Int>;
    if constexpr (std::is_signed_v<Int>) {
        if (negative) {
            // |min| is max + 1
            if (magnitude > static_cast<std::uint64_t>(Limits::max()) + 1) {
                return std::nullopt;
            }
            return static_cast<Int>(-static_cast<Int>(magnitude - 1) - 1);
        }
    } else if (negative) {
        return std::nullopt;
    }
    if (magnitude > static_cast<std::uint64_t>(Limits::max())) {
        return std::nullopt;
    }
    return static_cast<Int>(magnitude);
}

// Storage for the texts of a record read in place that cannot be views into the input (those
// with escapes or non-ASCII bytes): each keeps its address until `clear()`, and the storage is
// kept for the next record.
class DecodedTexts {
public:
    // A cleared string for the next text; it stays in use only after `keep()`.
    std::string& next() {
        if (m_used == m_texts.size()) {
            m_texts.emplace_back();
        }
        std::string& text = m_texts[m_used];
        text.clear();
        return text;
    }
    void keep() { ++m_used; }
    void clear() { m_used = 0; }

private:
    std::deque<std::string> m_texts; // a deque: its strings never move
    std::size_t m_used = 0;
};

// Decodes values into typed fields with the acceptance rules shared by every record we read:
// null leaves a field as it was; a value of the wrong kind or out of range leaves it too and is
// remembered, the first such fault being the result once the whole text has been read; syntax
// faults stop the reader at once and take precedence.
class FieldDecoder {
public:
    explicit FieldDecoder(Reader& reader) : m_reader(reader) {}

    Reader& reader() { return m_reader; }

    void text(std::string& field, const Field& f);
    // The same as a view into the input, or into `texts` when it had to be decoded.
    void text(std::string_view& field, DecodedTexts& texts, const Field& f);
    void real(double& field, const Field& f);
    void boolean(bool& field, const Field& f);
    template <std::integral Int> void integer(Int& field, const Field& f);

    // Reads one object member by member, handing each known key's index to `onMember`, which
    // must read the value; unknown keys are skipped with their value. Null reads as nothing; any
    // other kind is a fault. `f` names the value for that fault.
    template <std::size_t N, class OnMember>
    void record(const std::array<std::string_view, N>& keys, const Field& f, OnMember&& onMember);

    // Reads an array element by element through `onElement`; null calls `onNull`.
    template <class OnNull, class OnElement>
    void list(const Field& f, OnNull&& onNull, OnElement&& onElement);

    void fault(std::string message);
    void kindFault(Kind kind, const Field& f);
    void numberFault(std::string_view literal, const Field& f);

    // The outcome once the text has been read: the syntax fault, else the first kind fault.
    Status outcome();

private:
    // Reads the value at the cursor when it is null; true if it was.
    bool takeNull(Kind kind);
    // True when a value of kind `wanted` is at the cursor. Otherwise the value is consumed: null
    // reads as nothing, another kind is a fault about `f`, and a syntax error stops reading.
    bool expect(Kind wanted, const Field& f);

    Reader& m_reader;
    Status m_fieldOutcome = success(); // until the first fault of kind or range
};

// The index of `name` among `keys`, found at compile time: a decoder's switch names its cases
// by key, so reordering a key array cannot swap fields, and a misspelt key does not compile.
template <std::size_t N>
consteval int keyIndex(const std::array<std::string_view, N>& keys, std::string_view name) {
    for (std::size_t i = 0; i < N; ++i) {
        if (keys[i] == name) {
            return static_cast<int>(i);
        }
    }
    throw "no such key"; // not a constant expression: stops the build
}

template <std::integral Int> void FieldDecoder::integer(Int& field, const Field& f) {
    if (!expect(Kind::Number, f)) {
        return;
    }
    const std::string_view literal = m_reader.readNumber();
    if (m_reader.failed()) {
        return;
    }
    // Only a plain literal counts: the field's range decides, judged on the text as written.
    if (const auto value = parseInteger<Int>(literal)) {
        field = *value;
    } else {
        numberFault(literal, f);
    }
}

namespace detail {

// Keys are short: a plain loop beats a call to memcmp.
inline bool equalKeys(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i]) {
            return false;
        }
    }
    return true;
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b);

// The value of a JSON number literal that is quick to convert exactly; none for the others.
std::optional<double> shortDecimal(std::string_view literal);

} // namespace detail

inline int matchKey(std::string_view key, std::span<const std::string_view> keys,
                    std::size_t hint) {
    if (hint < keys.size() && detail::equalKeys(keys[hint], key)) {
        return static_cast<int>(hint);
    }
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (detail::equalKeys(keys[i], key)) {
            return static_cast<int>(i);
        }
    }
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (detail::equalsIgnoringAsciiCase(keys[i], key)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

template <std::size_t N, class OnMember>
void FieldDecoder::record(const std::array<std::string_view, N>& keys, const Field& f,
                          OnMember&& onMember) {
    if (!expect(Kind::Object, f)) {
        return;
    }
    Container object = m_reader.enterObject();
    std::string_view key;
    std::size_t hint = 0;
    while (m_reader.nextMember(object, key)) {
        const int index = matchKey(key, keys, hint);
        if (index < 0) {
            m_reader.skipValue();
        } else {
            hint = static_cast<std::size_t>(index) + 1;
            onMember(index);
        }
    }
}

template <class OnNull, class OnElement>
void FieldDecoder::list(const Field& f, OnNull&& onNull, OnElement&& onElement) {
    const auto kind = m_reader.peek();
    if (!kind) {
        return;
    }
    if (*kind == Kind::Null) {
        m_reader.readNull();
        onNull();
        return;
    }
    if (*kind != Kind::Array) {
        kindFault(*kind, f);
        m_reader.skipValue();
        return;
    }
    Container array = m_reader.enterArray();
    while (m_reader.nextElement(array)) {
        onElement();
    }
}

} // namespace ambrel::json
