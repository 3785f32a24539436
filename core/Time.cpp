/*
 * Converts between points in time and their texts, and finds the local calendar day of a time.
 * Since neighbouring calls often fall in the same day or second, LocalDays keeps the bounds of the
 * last day it worked out, and the two text classes keep the text of the last second. These caches
 * change on a call without any lock, so an object shared between threads needs one from its
 * callers. Parsing checks the form first, then the ranges.
 */
#include "core/Time.h"

#include "core/Utf8.h"

#include <cstdio>
#include <ctime>
#include <optional>

namespace ambrel {
namespace {

// The value of `count` decimal digits at `at`, or none.
std::optional<int> digits(std::string_view text, std::size_t at, std::size_t count) {
    // Makes any position safe to ask for, so the parser can read its fields before it knows the
    // text's length.
    if (at + count > text.size()) {
        return std::nullopt;
    }
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return std::nullopt;
        }
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

bool hasAt(std::string_view text, std::size_t at, char c) {
    return at < text.size() && text[at] == c;
}

} // namespace

std::string localTimeText(WallSeconds time) {
    const auto seconds = static_cast<std::time_t>(time.time_since_epoch().count());
    std::tm local{};
    if (localtime_r(&seconds, &local) == nullptr) {
        return {};
    }
    char text[32];
    const std::size_t size = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    // strftime gives 0 when the text does not fit, which makes this an empty string.
    return {text, size};
}

std::int64_t LocalDays::dayOf(WallSeconds time) {
    if (time >= m_start && time < m_end) {
        return m_day;
    }
    const auto seconds = static_cast<std::time_t>(time.time_since_epoch().count());
    std::tm local{};
    if (localtime_r(&seconds, &local) == nullptr) {
        // Falls back to days counted in UTC and leaves the cached range as it was.
        return time.time_since_epoch() / std::chrono::days(1);
    }
    using namespace std::chrono;
    // Counts the local date as if it were a UTC one, so successive dates differ by exactly one
    // even when a clock change makes a day 23 or 25 hours long: local 2 January 1970 is always 1.
    m_day = sys_days(year(local.tm_year + 1900) / (local.tm_mon + 1) / local.tm_mday)
                .time_since_epoch()
                .count();
    std::tm midnight = local;
    midnight.tm_hour = 0;
    midnight.tm_min = 0;
    midnight.tm_sec = 0;
    // Lets mktime decide whether summer time holds at midnight; the flag copied from `time` may be
    // wrong on the day the clocks change.
    midnight.tm_isdst = -1;
    m_start = WallSeconds(std::chrono::seconds(std::mktime(&midnight)));
    std::tm next = local;
    // mktime carries an overflowing day into the next month: 32 January becomes 1 February.
    next.tm_mday += 1;
    next.tm_hour = 0;
    next.tm_min = 0;
    next.tm_sec = 0;
    next.tm_isdst = -1;
    m_end = WallSeconds(std::chrono::seconds(std::mktime(&next)));
    if (!(time >= m_start && time < m_end)) { // a time the system cannot place: no caching
        // Equal bounds hold no time at all, so the next call works the day out afresh.
        m_start = m_end = WallSeconds{};
    }
    return m_day;
}

std::string utcTimeText(WallTime time) {
    using namespace std::chrono;
    // Rounds down, not towards zero, so the time of day is never negative: one millisecond before
    // 1970 reads 1969-12-31T23:59:59.999Z.
    const sys_days day = floor<days>(time);
    const year_month_day date(day);
    const hh_mm_ss clock(time - day);
    char text[48];
    std::snprintf(
        text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
        static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
        static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
        static_cast<int>(clock.seconds().count()), static_cast<int>(clock.subseconds().count()));
    return text;
}

std::string_view LocalTimeTexts::text(WallSeconds time) {
    if (m_second != time) {
        m_second = time;
        m_text = localTimeText(time);
    }
    // The view shows the cached text, so it is good only until a call with another second.
    return m_text;
}

std::string_view UtcTimeTexts::text(WallTime time) {
    const WallSeconds second = wholeSeconds(time);
    if (m_second != second) {
        m_second = second;
        m_text = utcTimeText(second);
    }
    // Only the milliseconds differ within a second: "….123Z".
    auto millis = static_cast<int>((time - second).count());
    // The first digit of the milliseconds: 20 in a text of 24 characters. The loop fills from the
    // last digit back and always writes three, so 7 becomes "007" and nothing stays from the call
    // before. This changes the text in place, under views returned earlier.
    const std::size_t at = m_text.size() - 4;
    for (std::size_t i = at + 3; i > at; --i) {
        m_text[i - 1] = static_cast<char>('0' + millis % 10);
        millis /= 10;
    }
    return m_text;
}

Result<WallTime> parseUtcTime(std::string_view text) {
    using namespace std::chrono;
    const auto wrongForm = [text] {
        return Error{"the time \"" + excerpt(text) +
                     "\" is not of the form 2026-12-15T05:00:00.123Z"};
    };
    const auto y = digits(text, 0, 4);
    const auto mo = digits(text, 5, 2);
    const auto d = digits(text, 8, 2);
    const auto h = digits(text, 11, 2);
    const auto mi = digits(text, 14, 2);
    const auto s = digits(text, 17, 2);
    if (!y || !mo || !d || !h || !mi || !s || !hasAt(text, 4, '-') || !hasAt(text, 7, '-') ||
        !hasAt(text, 10, 'T') || !hasAt(text, 13, ':') || !hasAt(text, 16, ':')) {
        return wrongForm();
    }
    int millis = 0;
    // Cannot throw: the seconds were read at 17 and 18, so the text has at least 19 characters.
    std::string_view rest = text.substr(19);
    if (!rest.empty() && rest.front() == '.') {
        // Exactly three digits or no fraction at all: ".5Z" fails here, and ".1234Z" leaves "4Z",
        // which fails below.
        const auto fraction = digits(rest, 1, 3);
        if (!fraction) {
            return wrongForm();
        }
        millis = *fraction;
        rest.remove_prefix(4);
    }
    if (rest != "Z") {
        return wrongForm();
    }
    const year_month_day date{year(*y), month(static_cast<unsigned>(*mo)),
                              day(static_cast<unsigned>(*d))};
    // date.ok() turns down days such as 30 February; a leap second written as 60 is refused too.
    if (*y < 1970 || !date.ok() || *h > 23 || *mi > 59 || *s > 59) {
        return Error{"the time \"" + excerpt(text) + "\" is not a real time of 1970 to 9999"};
    }
    return WallTime(sys_days(date) + hours(*h) + minutes(*mi) + seconds(*s) + milliseconds(millis));
}

} // namespace ambrel
