#pragma once

#include "core/Result.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace ambrel {

// The one clock of the program's data: wall-clock time, UTC, as the system keeps it. Messages
// carry milliseconds; table rows keep whole seconds.
using WallTime = std::chrono::sys_time<std::chrono::milliseconds>;
using WallSeconds = std::chrono::sys_seconds;

inline WallTime wallNow() {
    return std::chrono::time_point_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now());
}

// The second a time falls in (a time before 1970 too).
inline WallSeconds wholeSeconds(WallTime time) {
    return std::chrono::floor<std::chrono::seconds>(time);
}

// Local wall-clock time as the table shows it: "2026-12-15 13:00:00". Empty for a time the
// system cannot convert.
std::string localTimeText(WallSeconds time);

// The local calendar day a time falls in, as days since 1970-01-01. It remembers the day it
// found last, so the times of one day cost a comparison each.
class LocalDays {
public:
    std::int64_t dayOf(WallSeconds time);

private:
    WallSeconds m_start{};
    WallSeconds m_end{};
    std::int64_t m_day = 0;
};

// UTC with milliseconds, as captures keep it: "2026-12-15T05:00:00.123Z".
std::string utcTimeText(WallTime time);

// The texts above for many times in a row, as a table or a file holds them: neighbouring rows
// mostly share their second, and formatting one costs more than the rest of a row.
class LocalTimeTexts {
public:
    std::string_view text(WallSeconds time);

private:
    std::optional<WallSeconds> m_second;
    std::string m_text;
};
class UtcTimeTexts {
public:
    std::string_view text(WallTime time);

private:
    std::optional<WallSeconds> m_second;
    std::string m_text; // of m_second, with ".000Z"
};

// The reverse of utcTimeText (the milliseconds optional): only a real calendar time of the
// years 1970 to 9999, never one shifted into range ("2026-13-45T99:99:99Z" is an error).
Result<WallTime> parseUtcTime(std::string_view text);

} // namespace ambrel
