/*
 * Exercises BackgroundWorker's task order, queue limit, bounded close and idle task. State that
 * outlasts a stuck task's worker is shared by pointer and captured by value, because such a task
 * may still run after close has given up and the worker object is gone.
 */
#include "core/BackgroundWorker.h"
#include "support/Waiting.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <vector>

namespace ambrel {
namespace {

using namespace std::chrono_literals;

// Holds a task until released, like a disk that hangs.
struct Gate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;

    void wait() {
        std::unique_lock lock(mutex);
        // The flag stays true, so a release that comes before the wait is not missed, and a
        // spurious wake-up goes back to waiting.
        opened.wait(lock, [this] { return open; });
    }
    void release() {
        const std::lock_guard lock(mutex);
        open = true;
        opened.notify_all();
    }
};

TEST(BackgroundWorker, RunsTasksInOrderAndDrains) {
    BackgroundWorker worker;
    auto order = std::make_shared<std::vector<int>>();
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(worker.post([order, i] { order->push_back(i); }));
    }
    // The vector has no lock of its own; draining first makes sure that no task is still appending
    // when it is read.
    ASSERT_TRUE(worker.drain(testing::kWaitLimit));
    ASSERT_EQ(order->size(), 100u);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ((*order)[static_cast<std::size_t>(i)], i);
    }
}

TEST(BackgroundWorker, RefusesWhatDoesNotFitAndWhatComesAfterClose) {
    auto gate = std::make_shared<Gate>();
    BackgroundWorker worker({.capacity = 2});
    ASSERT_TRUE(worker.post([gate] { gate->wait(); })); // taken at once, or it waits
    // Gives the worker time to take the gate task off the queue. Still queued, it would use one of
    // the two places and the second post below would be refused.
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(worker.post([] {}));
    EXPECT_TRUE(worker.post([] {}));
    EXPECT_FALSE(worker.post([] {})); // full
    gate->release();
    // Works only after the release, since the queued tasks wait behind the gate.
    EXPECT_TRUE(worker.close(5s));
    EXPECT_FALSE(worker.post([] {}));
}

// A task stuck in a disk or a network never holds the closing thread past its bound, and
// still finishes on its own afterwards.
TEST(BackgroundWorker, CloseWaitsAtMostItsBoundForAStuckTask) {
    auto gate = std::make_shared<Gate>();
    auto finished = std::make_shared<std::atomic<bool>>(false);
    {
        BackgroundWorker worker;
        worker.post([gate, finished] {
            gate->wait();
            *finished = true;
        });
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(worker.close(100ms));
        // The gate is still shut here, so close can only have returned by giving up.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 100ms + testing::kBusyMargin);
    }
    gate->release();
    EXPECT_TRUE(testing::waitUntil([&] { return finished->load(); }));
}

TEST(BackgroundWorker, RunsItsIdleTaskWhenNothingElseComes) {
    auto ticks = std::make_shared<std::atomic<int>>(0);
    BackgroundWorker worker({.idleInterval = 10ms, .onIdle = [ticks] { ++*ticks; }});
    EXPECT_TRUE(testing::waitUntil([&] { return *ticks >= 3; }));
}

} // namespace
} // namespace ambrel
