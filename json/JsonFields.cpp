/*
 * Reads JSON values into typed fields and turns mismatches into error texts. Each field method
 * first calls expect, which lets it go on only for the wanted kind; a null or a value of another
 * kind is consumed and the field keeps what it held. A mismatch does not stop the reading: it
 * waits in m_fieldOutcome until outcome is asked, where a syntax error from the reader goes before
 * it.
 */
#include "json/JsonFields.h"

#include "core/Utf8.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace ambrel::json {

// Folds only A to Z, so the bytes of other letters must match exactly.
bool detail::equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'A' && x <= 'Z') {
            x = static_cast<char>(x - 'A' + 'a');
        }
        if (y >= 'A' && y <= 'Z') {
            y = static_cast<char>(y - 'A' + 'a');
        }
        if (x != y) {
            return false;
        }
    }
    return true;
}

// A number of at most 15 significant digits and a small power of ten is the exact quotient
// (or product) of two doubles, which one IEEE operation rounds correctly; the others go to
// from_chars. `literal` is checked against the number grammar already.
std::optional<double> detail::shortDecimal(std::string_view literal) {
    // 1e22 is the largest power of ten that a double holds exactly, so the table and the exponent
    // range end there.
    static constexpr std::array<double, 23> kPowers{1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                    1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                                    1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    std::size_t i = 0;
    const bool negative = !literal.empty() && literal[0] == '-';
    i += negative ? 1 : 0;
    std::uint64_t digits = 0;
    int significant = 0;
    int exponent = 0;
    bool fraction = false;
    for (; i < literal.size(); ++i) {
        const char c = literal[i];
        if (c == '.') {
            fraction = true;
            continue;
        }
        if (c < '0' || c > '9') {
            break;
        }
        // Leading zeros do not count, so 0.00125 has three significant digits. With at most 15,
        // digits stays below 2^53 and converts to double exactly.
        if (digits != 0 || c != '0') {
            if (++significant > 15) {
                return std::nullopt;
            }
        }
        digits = digits * 10 + static_cast<std::uint64_t>(c - '0');
        // Each digit after the dot lowers the exponent, zeros included: 0.00125 becomes 125 with
        // exponent -5, and 125 / 1e5 is the value.
        exponent -= fraction ? 1 : 0;
    }
    if (i < literal.size()) { // e or E
        int written = 0;
        // from_chars accepts a minus but no plus, so a plus is stepped over. The grammar
        // guarantees a character after the e.
        const auto [end, ec] =
            std::from_chars(literal.data() + i + 1 + (literal[i + 1] == '+' ? 1 : 0),
                            literal.data() + literal.size(), written);
        if (ec != std::errc{} || end != literal.data() + literal.size()) {
            return std::nullopt;
        }
        // Rejected before the addition below, which could overflow an int with a huge written
        // exponent.
        if (written < -400 || written > 400) {
            return std::nullopt;
        }
        exponent += written;
    }
    if (exponent < -22 || exponent > 22) {
        return std::nullopt;
    }
    const double value = static_cast<double>(digits);
    // Small values are divided by a positive power because 1e-1 and its like have no exact double;
    // multiplying by one would round twice.
    const double scaled = exponent < 0 ? value / kPowers[static_cast<std::size_t>(-exponent)]
                                       : value * kPowers[static_cast<std::size_t>(exponent)];
    // Negating last keeps the sign of "-0", which becomes minus zero.
    return negative ? -scaled : scaled;
}

namespace {

std::string describeField(const Field& f) {
    std::string text(f.record);
    if (!f.key.empty()) {
        text += '.';
        text += f.key;
    }
    if (!f.type.empty()) {
        text += " of type ";
        text += f.type;
    }
    return text;
}

} // namespace

bool FieldDecoder::takeNull(Kind kind) {
    if (kind != Kind::Null) {
        return false;
    }
    m_reader.readNull();
    return true;
}

bool FieldDecoder::expect(Kind wanted, const Field& f) {
    const auto kind = m_reader.peek();
    if (!kind || takeNull(*kind)) {
        return false;
    }
    if (*kind != wanted) {
        kindFault(*kind, f);
        // Skipping the unwanted value leaves the reader behind it, so the fields that follow can
        // still be decoded.
        m_reader.skipValue();
        return false;
    }
    return true;
}

void FieldDecoder::fault(std::string message) {
    // Only the first fault is kept; once m_fieldOutcome holds an error, later messages are
    // dropped.
    if (m_fieldOutcome) {
        m_fieldOutcome = Error{std::move(message)};
    }
}

void FieldDecoder::kindFault(Kind kind, const Field& f) {
    // Asked before fault asks again, so that no message is built just to be dropped.
    if (m_fieldOutcome) {
        fault("cannot decode " + std::string(kindName(kind)) + " into " + describeField(f));
    }
}

void FieldDecoder::numberFault(std::string_view literal, const Field& f) {
    if (m_fieldOutcome) {
        fault("cannot decode number " + excerpt(literal) + " into " + describeField(f));
    }
}

Status FieldDecoder::outcome() {
    if (m_reader.failed()) {
        return Error{m_reader.syntaxError()};
    }
    return m_fieldOutcome;
}

void FieldDecoder::text(std::string& field, const Field& f) {
    if (!expect(Kind::String, f)) {
        return;
    }
    // Cleared only after expect has agreed, so a null leaves the old text in place.
    field.clear();
    m_reader.readString(field);
}

void FieldDecoder::text(std::string_view& field, DecodedTexts& texts, const Field& f) {
    if (!expect(Kind::String, f)) {
        return;
    }
    std::string& decoded = texts.next();
    field = m_reader.readText(decoded);
    // The view may point into decoded or elsewhere. keep is called only when the field really
    // rests on decoded, which must then stay unchanged as long as the field is used.
    if (!decoded.empty() && field.data() == decoded.data()) {
        texts.keep();
    }
}

void FieldDecoder::real(double& field, const Field& f) {
    if (!expect(Kind::Number, f)) {
        return;
    }
    const std::string_view literal = m_reader.readNumber();
    if (m_reader.failed()) {
        return;
    }
    if (const std::optional<double> simple = detail::shortDecimal(literal)) {
        field = *simple;
        return;
    }
    double value = 0;
    const auto [end, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), value);
    // from_chars gives this code for overflow and underflow alike, so strtod tells them apart:
    // "1e400" becomes infinity and is a fault, "1e-400" becomes 0 and is stored. strtod needs a
    // terminated string, hence the copy.
    if (ec == std::errc::result_out_of_range) {
        // Underflow rounds to the nearest value (zero or a subnormal); only overflow is a fault.
        const std::string copy(literal);
        value = std::strtod(copy.c_str(), nullptr);
        if (std::isinf(value)) {
            numberFault(literal, f);
            return;
        }
    } else if (ec != std::errc{} || end != literal.data() + literal.size()) {
        numberFault(literal, f);
        return;
    }
    field = value;
}

void FieldDecoder::boolean(bool& field, const Field& f) {
    if (!expect(Kind::Bool, f)) {
        return;
    }
    field = m_reader.readBool();
}

} // namespace ambrel::json
