#include "stats/StatisticsWorker.h"

#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <string>

namespace ambrel {
namespace {

// Asks for a copy and waits for it (the test's own thread stands for the UI thread).
std::shared_ptr<LinkStatistics> copyOf(StatisticsWorker& worker, std::string charted) {
    std::mutex mutex;
    std::condition_variable arrived;
    std::shared_ptr<LinkStatistics> copy;
    EXPECT_TRUE(worker.requestCopy(std::move(charted), [&](std::shared_ptr<LinkStatistics> made) {
        const std::lock_guard lock(mutex);
        copy = std::move(made);
        arrived.notify_all();
    }));
    std::unique_lock lock(mutex);
    arrived.wait_for(lock, std::chrono::seconds(10), [&] { return copy != nullptr; });
    return copy;
}

FrameFacts frame(std::string_view device, std::string_view gateway, std::uint32_t counter) {
    return {device,  gateway,          WallSeconds(std::chrono::seconds(1765800000 + counter)),
            counter, !gateway.empty(), -90,
            5.5};
}

// Frames, downlinks and "清空数据" are folded in the order given, the texts outliving the
// caller's; a copy holds what was handed over before it was asked for, and the chart points of
// one device only.
TEST(StatisticsWorker, FoldsInOrderAndCopiesThePointsOfTheChartedDevice) {
    StatisticsWorker worker;
    {
        std::string device = "GONE";
        worker.add(frame(device, "GW1", 1));
        worker.submit();
        device.assign("XXXX"); // the worker has its own copy of the texts
    }
    worker.clear();
    for (std::uint32_t counter = 1; counter <= 3; ++counter) {
        std::string device = "A";
        std::string gateway = counter == 2 ? "" : "GW" + std::to_string(counter);
        worker.add(frame(device, gateway, counter));
    }
    worker.addDownlink("B", 9, 10);
    worker.add(frame("B", "GW1", 7));
    worker.submit();
    worker.add(frame("C", "GW1", 1)); // gathered but not handed over

    const auto copy = copyOf(worker, "A");
    ASSERT_NE(copy, nullptr);
    ASSERT_EQ(copy->devices().size(), 2u);
    const DeviceLink& a = copy->devices()[0];
    EXPECT_EQ(a.devEui, "A");
    EXPECT_EQ(a.frames, 3u);
    EXPECT_EQ(a.lastGateway, "GW3");
    EXPECT_EQ(a.gateways.size(), 2u);
    EXPECT_EQ(a.points.size(), 3u);
    const DeviceLink& b = copy->devices()[1];
    EXPECT_EQ(b.radio.downlinks, 1u);
    EXPECT_EQ(b.frames, 1u);
    EXPECT_TRUE(b.points.empty()); // not charted
    ASSERT_EQ(copy->gateways().size(), 2u);
    EXPECT_EQ(copy->gateways()[0].gatewayEui, "GW1");
    EXPECT_EQ(copy->gateways()[0].devices.size(), 2u);

    worker.submit();
    EXPECT_EQ(copyOf(worker, "")->devices().size(), 3u);
    worker.clear();
    EXPECT_TRUE(copyOf(worker, "")->devices().empty());
}

} // namespace
} // namespace ambrel
