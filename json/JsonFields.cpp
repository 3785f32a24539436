#include "json/JsonFields.h"

#include "core/Utf8.h"

#include <cmath>
#include <cstdlib>

namespace ambrel::json {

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
        m_reader.skipValue();
        return false;
    }
    return true;
}

void FieldDecoder::fault(std::string message) {
    if (m_fieldOutcome) {
        m_fieldOutcome = Error{std::move(message)};
    }
}

void FieldDecoder::kindFault(Kind kind, const Field& f) {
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
    field.clear();
    m_reader.readString(field);
}

void FieldDecoder::real(double& field, const Field& f) {
    if (!expect(Kind::Number, f)) {
        return;
    }
    const std::string_view literal = m_reader.readNumber();
    if (m_reader.failed()) {
        return;
    }
    double value = 0;
    const auto [end, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), value);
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
