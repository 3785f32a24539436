/*
 * Checks the parsing of a typed device list and the filter that uses it. The filter has two modes,
 * watch-only and hide, each with its own set, and passes() consults the set of the current mode.
 * The last test runs lookups on one thread while another replaces the sets and switches the mode.
 */
#include "frames/DeviceFilter.h"

#include <gtest/gtest.h>
#include <thread>

namespace ambrel {
namespace {

TEST(DeviceList, SplitsAtAsciiCommasKeepingEveryPieceAsTyped) {
    const struct {
        std::string_view text;
        DeviceSet members;
    } cases[] = {
        {"A,B", {"A", "B"}}, {"A, B", {"A", " B"}},           {"", {""}},
        {"A,,A", {"A", ""}}, {"A\r\nB,C ", {"A\r\nB", "C "}},
    };
    for (const auto& c : cases) {
        const auto parsed = parseDeviceList(c.text);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(*parsed, c.members) << c.text;
    }
    // The bytes EF BC 8C are the full-width comma U+FF0C. The literal is split because "B" would
    // otherwise be read as a further hex digit of the last escape.
    const auto refused = parseDeviceList("A\xEF\xBC\x8C"
                                         "B");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "请用英文逗号");
}

TEST(DeviceFilter, WatchOnlyAndHideUseTheSetOfTheirMode) {
    DeviceFilter filter;
    EXPECT_TRUE(filter.passes("anything")); // hide mode, nothing listed
    filter.setWatchOnly(true);
    EXPECT_FALSE(filter.passes("anything")); // watch-only, nothing listed

    ASSERT_TRUE(filter.setDeviceList("A,B", true));
    EXPECT_TRUE(filter.passes("A"));
    EXPECT_TRUE(filter.passes("B"));
    EXPECT_FALSE(filter.passes("a"));
    EXPECT_FALSE(filter.passes("C"));

    filter.setWatchOnly(false);
    // Filling the set for hiding also empties the one for watching, so the A and B listed above no
    // longer pass once watch-only is back on.
    ASSERT_TRUE(filter.setDeviceList("A,B", false));
    EXPECT_FALSE(filter.passes("A"));
    EXPECT_TRUE(filter.passes("C"));
    filter.setWatchOnly(true); // switching without a rebuild consults the other, empty set
    EXPECT_FALSE(filter.passes("A"));

    // An empty text parses to a set holding one empty string, not to an empty set, so a device
    // with an empty EUI passes.
    ASSERT_TRUE(filter.setDeviceList("", true));
    EXPECT_TRUE(filter.passes(""));
    EXPECT_FALSE(filter.passes("A"));
}

TEST(DeviceFilter, RefusedListLeavesBothSetsEmpty) {
    DeviceFilter filter;
    ASSERT_TRUE(filter.setDeviceList("A", false));
    const Status refused = filter.setDeviceList("A\xEF\xBC\x8C", false);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "请用英文逗号");
    // The refusal also drops the "A" accepted before it, which is why hide mode lets "A" pass
    // again.
    EXPECT_TRUE(filter.white()->empty());
    EXPECT_TRUE(filter.black()->empty());
    EXPECT_TRUE(filter.passes("A"));
}

// A race here rarely shows as a wrong answer; the TSan run is the one that fails.
TEST(DeviceFilter, LookupsMayRunWhileTheListIsRebuilt) {
    DeviceFilter filter;
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop) {
            (void)filter.passes("A");
        }
    });
    for (int i = 0; i < 2000; ++i) {
        ASSERT_TRUE(filter.setDeviceList(i % 2 ? "A,B,C" : "D", i % 3 == 0));
        filter.setWatchOnly(i % 5 == 0);
    }
    // Must come before the join, since the reader loops until it sees the flag.
    stop = true;
    reader.join();
}

} // namespace
} // namespace ambrel
