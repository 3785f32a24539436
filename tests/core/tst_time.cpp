/*
 * Checks that UTC texts and time points convert both ways, that formatter objects kept across
 * calls agree with the one-shot functions, and that the parser refuses dates and clock values that
 * do not exist. The last test covers cutting and validating UTF-8 text.
 */
#include "core/Time.h"
#include "core/Utf8.h"

#include <gtest/gtest.h>

namespace ambrel {
namespace {

using namespace std::chrono;

TEST(Time, UtcTextsGoBothWays) {
    const WallTime at = WallTime(sys_days(2026y / December / 15) + 5h + 123ms);
    EXPECT_EQ(utcTimeText(at), "2026-12-15T05:00:00.123Z");
    EXPECT_EQ(parseUtcTime("2026-12-15T05:00:00.123Z").value(), at);
    EXPECT_EQ(parseUtcTime("2026-12-15T05:00:00Z").value(), at - 123ms);
    // Times before the epoch must round down to the earlier second: -1 ms is 23:59:59 plus 999 ms,
    // not second 0 with a negative fraction.
    EXPECT_EQ(utcTimeText(WallTime(-1ms)), "1969-12-31T23:59:59.999Z");
}

// The remembering formatters give what formatting each time anew gives, across seconds, days
// and going back in time.
TEST(Time, TextsOfManyTimesMatchOneByOne) {
    const WallTime start = WallTime(sys_days(2026y / December / 31) + 23h + 59min + 58s);
    UtcTimeTexts utc;
    LocalTimeTexts local;
    // The order of steps matters because the formatters carry state from one call to the next:
    // 2500 ms crosses into 1 January 2027 at 00:00:00.500, and -3000 ms then goes back to 23:59:55
    // of the old year.
    for (const milliseconds step :
         {0ms, 1ms, 999ms, 1000ms, 1001ms, 2500ms, -3000ms, -3600000ms, 7ms}) {
        const WallTime at = start + step;
        EXPECT_EQ(utc.text(at), utcTimeText(at)) << step.count();
        EXPECT_EQ(local.text(wholeSeconds(at)), localTimeText(wholeSeconds(at))) << step.count();
    }
}

// Impossible times are refused, never shifted into range.
TEST(Time, RefusesWhatIsNoRealTime) {
    for (const char* text :
         {"2026-13-45T99:99:99Z", "2026-02-29T00:00:00Z", "2026-04-31T00:00:00Z",
          "2026-12-15T24:00:00Z", "2026-12-15T05:60:00Z", "2026-12-15T05:00:60Z",
          "1969-12-31T23:59:59Z", "0000-01-01T00:00:00Z", "-999-01-01T00:00:00Z",
          "2026-12-15 05:00:00Z", "2026-12-15T05:00:00", "2026-12-15T05:00:00.12Z",
          "2026-12-15T05:00:00.1234Z", "not a time", ""}) {
        EXPECT_FALSE(parseUtcTime(text)) << text;
    }
    EXPECT_TRUE(parseUtcTime("2024-02-29T00:00:00Z")); // a leap day
    EXPECT_TRUE(parseUtcTime("9999-12-31T23:59:59.999Z"));
}

TEST(Utf8, PrefixNeverCutsASequence) {
    const std::string text = "ab中文";    // 2 + 3 + 3 bytes
    EXPECT_EQ(utf8Prefix(text, 3), "ab"); // inside 中
    EXPECT_EQ(utf8Prefix(text, 5), "ab中");
    EXPECT_EQ(utf8Prefix(text, 100), text);
    EXPECT_TRUE(isValidUtf8(text));
    // Four bytes are "ab" and two of the three bytes of 中.
    EXPECT_FALSE(isValidUtf8(text.substr(0, 4)));
}

} // namespace
} // namespace ambrel
