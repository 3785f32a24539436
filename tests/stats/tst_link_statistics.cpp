/*
 * Feeds hand-made frames and downlinks to LinkStatistics and compares the figures it keeps per
 * device and per gateway with sums worked by hand. Devices and gateways get their index in the
 * order they first appear, and the tests rely on that when they read devices()[0] or
 * gateways()[1]. Two further tests watch the cost of the bookkeeping: the thinning of chart points
 * and the memory taken per device and gateway pair. The last test checks IndexSet on its own, the
 * set that links a device to its gateways and back.
 */
#include "core/Sanitizers.h"
#include "stats/LinkStatistics.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <malloc.h>
#include <vector>

namespace ambrel {
namespace {

WallSeconds at(std::int64_t seconds) {
    return WallSeconds(std::chrono::seconds(seconds));
}

// An empty gateway also clears the flag that says the frame has a reception record, so the two
// can't disagree.
FrameFacts frame(std::uint32_t counter, std::string_view gateway = "GW1", std::int64_t time = 100,
                 std::string_view device = "D1") {
    return {device, gateway, at(time), counter, !gateway.empty(), -90, 5.5};
}

TEST(LinkStatistics, CountsLossesDuplicatesAndResetsFromTheCounters) {
    const struct {
        const char* what;
        std::vector<std::uint32_t> counters;
        // Lost counts the counters skipped between two frames: 10 to 14 skips 11, 12 and 13. From
        // 0xFFFFFFFE to 1 the counter passes 0xFFFFFFFF and 0, so 2 are lost. In {900, 2, 5} the
        // fall to 2 is a reset that loses nothing itself; only 3 and 4 are missing.
        std::uint64_t lost;
        std::uint64_t duplicates;
        std::uint64_t resets;
    } cases[] = {
        {"a jump from 10 to 14 is 3 lost", {10, 14}, 3, 0, 0},
        {"in order", {1, 2, 3, 4}, 0, 0, 0},
        {"wrap-around continues", {0xFFFFFFFEu, 1}, 2, 0, 0},
        {"the same counter again", {7, 7}, 0, 1, 0},
        {"a repeat a little behind", {10, 11, 9}, 0, 1, 0},
        {"rejoin: far lower", {5000, 3}, 0, 0, 1},
        {"a gap beyond 16,384 is a reset", {1, 1 + LinkStatistics::kMaxGap + 1}, 0, 0, 1},
        {"a gap of exactly 16,384",
         {1, 1 + LinkStatistics::kMaxGap},
         LinkStatistics::kMaxGap - 1,
         0,
         0},
        {"losses after a reset count from the new run", {900, 2, 5}, 2, 0, 1},
    };
    for (const auto& c : cases) {
        LinkStatistics stats;
        for (const std::uint32_t counter : c.counters) {
            // The frames of a case share one time and gateway, so only the counters can make the
            // figures differ.
            stats.add(frame(counter));
        }
        // An assertion that ends the test here, since devices()[0] below needs an entry.
        ASSERT_EQ(stats.devices().size(), 1u) << c.what;
        const DeviceLink& device = stats.devices()[0];
        // Duplicates and the frames that start a new run still count as frames.
        EXPECT_EQ(device.frames, c.counters.size()) << c.what;
        EXPECT_EQ(device.lost, c.lost) << c.what;
        EXPECT_EQ(device.duplicates, c.duplicates) << c.what;
        EXPECT_EQ(device.resets, c.resets) << c.what;
    }
}

TEST(LinkStatistics, KeepsRadioFiguresPerDeviceAndGateway) {
    LinkStatistics stats;
    stats.add({"D1", "GW1", at(100), 10, true, -100, -2.5});
    stats.add({"D1", "GW2", at(100), 10, true, -80, 7.5}); // one frame heard by two gateways
    stats.add({"D1", "", at(130), 12, false, 0, 0});       // no reception record
    stats.add({"D2", "GW2", at(140), 1, true, -90, 1});

    const DeviceLink& d1 = stats.devices()[0];
    EXPECT_EQ(d1.frames, 3u);
    EXPECT_EQ(d1.duplicates, 1u);
    EXPECT_EQ(d1.lost, 1u);
    // 1 lost of 3 received + 1 lost is 25 %; the duplicate counts among the received.
    EXPECT_DOUBLE_EQ(d1.lossPercent(), 25.0);
    // The frame without a reception record carries zeros for RSSI and SNR. They must stay out of
    // the figures, or the maximum would be 0 instead of -80.
    EXPECT_EQ(d1.rssi.count, 2u);
    EXPECT_EQ(d1.rssi.min, -100);
    EXPECT_EQ(d1.rssi.max, -80);
    EXPECT_DOUBLE_EQ(*d1.snr.mean(), 2.5);
    std::vector<std::string> heardBy;
    // The set holds indices into gateways(), not names, so each one is looked up to get its EUI.
    d1.gateways.forEach([&](std::size_t i) { heardBy.push_back(stats.gateways()[i].gatewayEui); });
    EXPECT_EQ(heardBy, (std::vector<std::string>{"GW1", "GW2"}));
    // The later frame at 130 names no gateway and leaves the last known one in place.
    EXPECT_EQ(d1.lastGateway, "GW2");
    // From 100 to 130 is 30 s over the 2 intervals between 3 frames, the one of zero length
    // included.
    EXPECT_DOUBLE_EQ(*d1.meanInterval(), 15.0);

    const DeviceLink& d2 = stats.devices()[1];
    EXPECT_EQ(d2.frames, 1u);
    // One frame makes no interval, so there is no mean rather than a mean of 0.
    EXPECT_FALSE(d2.meanInterval());
    EXPECT_DOUBLE_EQ(d2.lossPercent(), 0);

    ASSERT_EQ(stats.gateways().size(), 2u);
    const GatewayLink& gw2 = stats.gateways()[1];
    EXPECT_EQ(gw2.frames, 2u);
    EXPECT_EQ(gw2.devices.size(), 2u);
    EXPECT_DOUBLE_EQ(*gw2.rssi.mean(), -85);
    EXPECT_EQ(gw2.lastSeen, at(140));

    stats.clear();
    EXPECT_TRUE(stats.devices().empty());
    EXPECT_TRUE(stats.gateways().empty());
}

// Airtime per device: in all, in the last hour, today; spreading factors and frequencies
// counted; frames without a LoRa rate counted apart; downlinks with their airtime; frames out of
// time order never make an interval negative.
TEST(LinkStatistics, KeepsTheUseOfTheAirPerDeviceAndGateway) {
    LinkStatistics stats;
    const auto radio = [](const char* datr, std::uint8_t channel) {
        FrameRadio r = FrameRadio::of(datr, "4/5", 0); // 13-byte frames
        r.channel = channel;
        r.hasChannel = true;
        return r;
    };
    // This is 12:00 UTC, so the LoRa frames, at most 120 s later, share one UTC day.
    const std::int64_t noon = 1765800000;
    stats.add({"D", "GW", at(noon), 1, true, -90, 5, 868.1, radio("SF7BW125", 0)});
    stats.add({"D", "GW", at(noon + 60), 2, true, -90, 5, 868.3, radio("SF7BW125", 1)});
    stats.add({"D", "GW", at(noon + 120), 3, true, -90, 5, 868.1, radio("SF12BW125", 0)});
    // Older than the three before it, with no LoRa rate and no usable frequency. It counts as a
    // frame without airtime, under spreading factor 0 and on channel 2, but under no frequency.
    stats.add({"D", "GW", at(noon - 600), 4, true, -90, 5, std::nan(""), radio("50000", 2)});
    stats.addDownlink("D", 12, 0);
    // A downlink to a device not seen before makes an entry for it, with no frames.
    stats.addDownlink("new", 7, 0);

    const DeviceRadio& d = stats.devices()[0].radio;
    const auto sf12 = timeOnAir({12, 125}, 1, 13).total;
    const auto sf7 = timeOnAir({7, 125}, 1, 13).total;
    // 2 x 46.336 ms + 1155.072 ms = 1247.744 ms; the frame at "50000" adds nothing.
    EXPECT_EQ(d.airtime, 2 * sf7 + sf12);
    EXPECT_EQ(d.lastHour.total(), 2 * sf7 + sf12);
    EXPECT_EQ(d.airtimeToday, 2 * sf7 + sf12);
    EXPECT_EQ(d.framesWithoutAirtime, 1u);
    EXPECT_EQ(d.framesPerSpreadingFactor[7], 2u);
    EXPECT_EQ(d.framesPerSpreadingFactor[12], 1u);
    EXPECT_EQ(d.framesPerSpreadingFactor[0], 1u);
    EXPECT_EQ(d.framesPerFrequency, (FrameCounts{{868100, 2}, {868300, 1}}));
    EXPECT_EQ(d.downlinks, 1u);
    EXPECT_EQ(d.downlinkAirtime, timeOnAir({12, 125}, 1, 13, false).total);
    EXPECT_FALSE(d.overDutyCycle());
    // The span runs from the earliest frame (noon - 600) to the latest (noon + 120): 720 s over 3
    // intervals. Taking the frame that arrived last as the end would give a negative span.
    EXPECT_DOUBLE_EQ(*stats.devices()[0].meanInterval(), 720.0 / 3);
    EXPECT_EQ(stats.devices()[1].radio.downlinks, 1u);
    EXPECT_EQ(stats.devices()[1].frames, 0u);

    const GatewayRadio& g = stats.gateways()[0].radio;
    EXPECT_EQ(g.framesPerSpreadingFactor[7], 2u);
    EXPECT_EQ(g.framesPerChannel, (FrameCounts{{0, 2}, {1, 1}, {2, 1}}));

    // SF12 with the longest payload every 100 s: 2.47 s each, far over 1 %.
    for (int i = 0; i < 40; ++i) {
        // 38 bytes of payload and 13 of overhead make the 51-byte frame of 2465.792 ms. The frames
        // span 3900 s, so the first few have left the hour by the end; about 37 remain, some 91 s
        // or 2.5 % of it.
        FrameRadio loud = FrameRadio::of("SF12BW125", "4/5", 38);
        stats.add({"L", "GW", at(noon + 100 * i), static_cast<std::uint32_t>(i), true, -90, 5,
                   868.1, loud});
    }
    EXPECT_TRUE(stats.devices()[2].radio.overDutyCycle());
}

TEST(LinkStatistics, ChartPointsAreThinnedNotDroppedFromTheFigures) {
    LinkStatistics stats;
    const std::size_t frames = 3 * LinkStatistics::kMaxPoints;
    for (std::uint32_t i = 0; i < frames; ++i) {
        // Even counters only: 0, 2, 4 and so on, so each frame after the first reveals one loss.
        stats.add(frame(2 * i, "GW1", static_cast<std::int64_t>(i))); // one lost before each
    }
    const DeviceLink& device = stats.devices()[0];
    EXPECT_EQ(device.frames, frames);
    EXPECT_EQ(device.lost, frames - 1);
    EXPECT_LE(device.points.size(), LinkStatistics::kMaxPoints);
    EXPECT_EQ(device.points.front().time, at(0));
    EXPECT_EQ(device.points.back().time, at(static_cast<std::int64_t>(frames - 1)));
    // Thinning must pass the losses of a dropped point on to one that stays, so that the chart's
    // marks still add up to the device's total.
    std::uint64_t marked = 0;
    for (const LinkPoint& point : device.points) {
        marked += point.lostBefore;
    }
    EXPECT_EQ(marked, frames - 1);
}

// Every frame from a new device through a new gateway: the sets of gateways per device and of
// devices per gateway cost memory for the pairs seen, not for the largest index (which made it
// grow with the square of the frames).
TEST(LinkStatistics, MemoryGrowsWithThePairsSeenNotTheirSquare) {
#if defined(AMBREL_ADDRESS_SANITIZER)
    GTEST_SKIP() << "the sanitizer's allocator keeps its own books";
#else
    constexpr int kFrames = 200'000;
    std::vector<std::string> euis; // 16 hexadecimal digits, as real EUIs
    std::vector<std::string> gateways;
    for (int i = 0; i < kFrames; ++i) {
        char text[17];
        std::snprintf(text, sizeof text, "%016llx", 0x0080000000000000ULL + unsigned(i));
        euis.push_back(text);
        // The prefix replaces the first four digits, which are the same in each EUI here, so the
        // gateways stay distinct and 16 digits long.
        gateways.push_back("a840" + euis.back().substr(4));
    }
    // Taken after the strings are built, so that their memory is not charged to the statistics.
    const std::size_t before = mallinfo2().uordblks;
    {
        LinkStatistics stats;
        for (int i = 0; i < kFrames; ++i) {
            const auto n = static_cast<std::size_t>(i);
            stats.add({euis[n], gateways[n], at(i), 1, true, -90, 5});
        }
        // Read while the statistics are still alive. For scale, a set with one bit per index up to
        // its largest member would average about 12,500 bytes per frame here, far over the limit.
        const double perFrame = double(mallinfo2().uordblks - before) / kFrames;
        EXPECT_LT(perFrame, 1024) << "bytes of statistics per frame";
        EXPECT_EQ(stats.gateways().back().devices.size(), 1u);
    }
#endif
}

// A set of indices holds each member once and lists them in order, whatever order they come
// in: shuffled (it turns into a hash set), increasing far past kMaxMoved (it stays a vector),
// and increasing with one early member at the end (an insertion that would move them all).
TEST(IndexSet, HoldsEachMemberOnceInAnyOrder) {
    constexpr std::size_t kCount = 10 * IndexSet::kMaxMoved;
    std::vector<std::size_t> shuffled;
    std::vector<std::size_t> increasing;
    for (std::size_t i = 0; i < kCount; ++i) {
        // This visits every index once only while kCount is no multiple of 7919, which is prime.
        shuffled.push_back((i * 7919) % kCount); // every index once
        // Starts at 1, which leaves 0 free as the early member appended below.
        increasing.push_back(i + 1);
    }
    std::vector<std::size_t> earlyLast = increasing;
    earlyLast.push_back(0);
    for (const auto* members : {&shuffled, &increasing, &earlyLast}) {
        IndexSet set;
        for (const std::size_t member : *members) {
            ASSERT_TRUE(set.insert(member));
            // The repeat comes straight after the first insertion, so it is tried in whichever
            // form the set has at that size.
            ASSERT_FALSE(set.insert(member));
        }
        EXPECT_EQ(set.size(), members->size());
        EXPECT_TRUE(set.contains(5));
        EXPECT_FALSE(set.contains(kCount + 1));
        std::vector<std::size_t> sorted = *members;
        std::sort(sorted.begin(), sorted.end());
        std::vector<std::size_t> listed;
        // The order of the visit is part of the contract: it must be ascending even after the
        // change to a hash set.
        set.forEach([&](std::size_t member) { listed.push_back(member); });
        EXPECT_EQ(listed, sorted);
    }
}

} // namespace
} // namespace ambrel
