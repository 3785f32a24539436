/*
 * Tests HandBack, through which other threads reach an object that lives on the event loop's
 * thread. A posted call is queued until that thread processes events, which processUntil does,
 * while a use runs directly on the calling thread and keeps the owner in place meanwhile. Once the
 * owner is gone, its handles refuse both.
 */
#include "core/HandBack.h"
#include "support/Waiting.h"

#include <QCoreApplication>
#include <QTest>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ambrel {
namespace {

using namespace std::chrono_literals;

struct Owner {
    std::vector<int> received;
    std::vector<Qt::HANDLE> threads;
    // Declared last and so destroyed first, while the vectors that calls write to still exist.
    HandBack<Owner> handBack{this};
};

// Runs the event loop until `done` holds.
template <class Done> bool processUntil(Done done) {
    return QTest::qWaitFor(done, static_cast<int>(testing::kWaitLimit.count()));
}

TEST(HandBack, RunsCallsFromOtherThreadsOnTheOwnersThreadInOrder) {
    Owner owner;
    {
        // The jthread joins at the end of the inner block, so all 100 calls are posted before the
        // event loop runs any of them.
        std::jthread worker([back = owner.handBack.handle()] {
            for (int i = 0; i < 100; ++i) {
                // A result that only moves.
                auto value = std::make_unique<int>(i);
                EXPECT_TRUE(back.post([value = std::move(value)](Owner& o) {
                    o.received.push_back(*value);
                    o.threads.push_back(QThread::currentThreadId());
                }));
            }
        });
    }
    ASSERT_TRUE(processUntil([&] { return owner.received.size() == 100; }));
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(owner.received[static_cast<std::size_t>(i)], i);
        EXPECT_EQ(owner.threads[static_cast<std::size_t>(i)], QThread::currentThreadId());
    }
}

TEST(HandBack, ReachesNothingOnceItsOwnerHasGone) {
    auto calls = std::make_shared<std::atomic<int>>(0);
    std::optional<HandBack<Owner>::Handle> kept;
    {
        Owner owner;
        kept = owner.handBack.handle();
        // Queued but not yet run when the owner goes: dropped with it.
        EXPECT_TRUE(kept->post([calls](Owner&) { ++*calls; }));
    }
    EXPECT_FALSE(kept->post([calls](Owner&) { ++*calls; }));
    EXPECT_FALSE(kept->use([calls](const Owner&) { ++*calls; }));
    // Gives a call left in the queue its chance to run; without this, a count of 0 would prove
    // nothing about the dropped one.
    QCoreApplication::processEvents();
    EXPECT_EQ(*calls, 0);
}

TEST(HandBack, RunsAWorkersResultBackAndItsOwnerWaitsForAUseInProgress) {
    BackgroundWorker worker;
    auto owner = std::make_unique<Owner>();
    std::string answer;
    // The first function runs on the worker, and the second gets its result on this thread, so
    // answer needs no lock.
    ASSERT_TRUE(owner->handBack.run(
        worker, [] { return std::string("done"); },
        [&answer](Owner&, std::string result) { answer = std::move(result); }));
    ASSERT_TRUE(processUntil([&] { return !answer.empty(); }));
    EXPECT_EQ(answer, "done");

    // A use running on the worker holds the owner's going until it ends.
    std::atomic<bool> inUse = false;
    std::atomic<bool> useEnded = false;
    ASSERT_TRUE(worker.post([back = owner->handBack.handle(), &inUse, &useEnded] {
        back.use([&](const Owner&) {
            inUse = true;
            std::this_thread::sleep_for(100ms);
            useEnded = true;
        });
    }));
    // sever must meet a use already in progress. Coming earlier, it could cut the handle off
    // before the use began, and useEnded would stay false.
    ASSERT_TRUE(testing::waitUntil([&] { return inUse.load(); }));
    owner->handBack.sever();
    EXPECT_TRUE(useEnded);
    owner.reset();
    // The task refers to inUse and useEnded, which are destroyed before the worker, so it has to
    // be over by then.
    ASSERT_TRUE(worker.drain(testing::kWaitLimit));
}

} // namespace
} // namespace ambrel
