#pragma once

#include "core/Time.h"
#include "frames/Tesk.h"

#include <QLocale>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace ambrel {

// The table's cell texts in UTF-8 for row after row, as an export writes them: the texts
// TeskModel::displayText gives, without a QString per cell. It remembers the last time and
// the reals (frequencies, SNRs) it formatted, since rows repeat them. One per thread.
class CellTextWriter {
public:
    explicit CellTextWriter(QLocale locale) : m_locale(std::move(locale)) {}

    // Appends the text of `column` of the row.
    void append(std::string& out, int column, const Tesk& row, const TeskTexts& texts);

private:
    std::string_view real(double value);

    static constexpr std::size_t kMaxReals = 4096;

    QLocale m_locale;
    LocalTimeTexts m_times;
    std::unordered_map<std::uint64_t, std::string> m_reals; // by the value's bits
};

} // namespace ambrel
