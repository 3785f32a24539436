#include "core/ProcessMemory.h"
#include "core/Sanitizers.h"
#include "stats/StatisticsWorker.h"
#include "support/Waiting.h"

#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace ambrel {
namespace {

// Asks the worker until `done` holds of the statistics (the test's own thread stands for the UI
// thread); gives whether it did. `done` runs on the worker.
bool askUntil(StatisticsWorker& worker, const std::function<bool(const LinkStatistics&)>& done) {
    return testing::waitUntil([&] {
        std::promise<bool> answer;
        EXPECT_TRUE(worker.ask([&](const LinkStatistics& s) { answer.set_value(done(s)); }));
        return answer.get_future().get();
    });
}

// The devices the worker holds when an ask runs.
std::size_t devicesNow(StatisticsWorker& worker) {
    std::promise<std::size_t> answer;
    EXPECT_TRUE(worker.ask([&](const LinkStatistics& s) { answer.set_value(s.devices().size()); }));
    return answer.get_future().get();
}

FrameFacts frame(std::string_view device, std::string_view gateway, std::uint32_t counter) {
    return {device,  gateway,          WallSeconds(std::chrono::seconds(1765800000 + counter)),
            counter, !gateway.empty(), -90,
            5.5};
}

// Frames, downlinks and "清空数据" are folded in the order given, the texts outliving the
// caller's; what was gathered but not handed over is not folded in.
TEST(StatisticsWorker, FoldsInTheOrderGiven) {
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

    ASSERT_TRUE(askUntil(worker, [](const LinkStatistics& statistics) {
        if (statistics.devices().size() < 2 || statistics.devices()[1].frames == 0) {
            return false;
        }
        EXPECT_EQ(statistics.devices().size(), 2u);
        const DeviceLink& a = statistics.devices()[0];
        EXPECT_EQ(a.devEui, "A");
        EXPECT_EQ(a.frames, 3u);
        EXPECT_EQ(a.lastGateway, "GW3");
        EXPECT_EQ(a.gateways.size(), 2u);
        EXPECT_EQ(a.points.size(), 3u);
        const DeviceLink& b = statistics.devices()[1];
        EXPECT_EQ(b.radio.downlinks, 1u);
        EXPECT_EQ(b.frames, 1u);
        EXPECT_EQ(statistics.gateways().size(), 2u);
        EXPECT_EQ(statistics.gateways()[0].gatewayEui, "GW1");
        EXPECT_EQ(statistics.gateways()[0].devices.size(), 2u);
        return true;
    }));

    worker.submit();
    EXPECT_TRUE(askUntil(worker, [](const LinkStatistics& s) { return s.devices().size() == 3; }));
    worker.clear();
    // An ask after a clear never sees what came before it.
    EXPECT_EQ(devicesNow(worker), 0u);
}

// A look at the statistics is not held up by a backlog: it runs between two slices of frames
// still to be folded in.
TEST(StatisticsWorker, AnAskIsAnsweredBeforeABacklogIsFoldedIn) {
    StatisticsWorker worker;
    char eui[17];
    constexpr int kDevices = 100'000;
    for (int i = 0; i < kDevices; ++i) {
        std::snprintf(eui, sizeof eui, "%016x", 0x00800000 + i);
        worker.add(frame(eui, "a840411d00002000", 1));
    }
    worker.submit();
    EXPECT_LT(devicesNow(worker), static_cast<std::size_t>(kDevices));
    EXPECT_TRUE(askUntil(worker, [](const LinkStatistics& s) {
        return s.devices().size() == static_cast<std::size_t>(kDevices);
    }));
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
    ASSERT_TRUE(
        askUntil(worker, [](const LinkStatistics& s) { return s.devices().size() == 300'000; }));
    const std::size_t loaded = residentBytes();
    worker.clear();
    ASSERT_EQ(devicesNow(worker), 0u);
    const std::size_t after = residentBytes();
    EXPECT_GT(loaded, before + (100u << 20)) << "the devices took less than the test needs";
    EXPECT_LT(after, before + (50u << 20))
        << "before " << (before >> 20) << " MB, loaded " << (loaded >> 20) << " MB, after "
        << (after >> 20) << " MB";
#endif
}

} // namespace
} // namespace ambrel
