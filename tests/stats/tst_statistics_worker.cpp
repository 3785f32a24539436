#include "core/ProcessMemory.h"
#include "core/Sanitizers.h"
#include "stats/StatisticsWorker.h"

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <unistd.h>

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

// A network-wide feed (a new device in every frame) then "清空数据": the memory the devices took
// goes back to the system, not only to malloc's free lists.
TEST(StatisticsWorker, ClearingGivesTheMemoryOfEveryDeviceBack) {
#if defined(AMBREL_ADDRESS_SANITIZER) || defined(AMBREL_THREAD_SANITIZER)
    GTEST_SKIP() << "the sanitizers' allocators keep their own memory";
#else
    StatisticsWorker worker;
    const std::size_t before = residentBytes();
    char eui[17];
    for (int i = 0; i < 300'000; ++i) {
        std::snprintf(eui, sizeof eui, "%016x", 0x00800000 + i);
        worker.add(frame(eui, "a840411d00002000", 1));
        if (i % 1000 == 999) {
            worker.submit();
        }
    }
    worker.submit();
    ASSERT_EQ(copyOf(worker, "")->devices().size(), 300'000u);
    const std::size_t loaded = residentBytes();
    worker.clear();
    ASSERT_TRUE(copyOf(worker, "")->devices().empty());
    const std::size_t after = residentBytes();
    EXPECT_GT(loaded, before + (100u << 20)) << "the devices took less than the test needs";
    EXPECT_LT(after, before + (50u << 20))
        << "before " << (before >> 20) << " MB, loaded " << (loaded >> 20) << " MB, after "
        << (after >> 20) << " MB";
#endif
}

} // namespace
} // namespace ambrel
