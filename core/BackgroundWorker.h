#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace ambrel {

// A thread of its own that runs tasks one after another in the order posted: the one shape of
// background work in the program (the recorder, the lines on standard output, closing a client,
// loading certificates, payload codecs).
//
// The queue is bounded: post() refuses a task when it is full or the worker is closed, and the
// caller decides what that means (counts a dropped line, fails a recording). close() takes no
// more tasks, lets the queued ones run and waits for them at most a bound: a task stuck in a
// disk or a network that hangs then finishes on its own, and the thread ends after it. The
// thread shares only the queue with this object, so tasks must own, or share, what they use.
class BackgroundWorker {
public:
    using Task = std::function<void()>;
    static constexpr std::chrono::milliseconds kCloseLimit{1000};

    struct Options {
        std::size_t capacity = 1024; // tasks waiting at most
        // When set, `onIdle` runs whenever `idleInterval` passes without a task.
        std::chrono::milliseconds idleInterval{0};
        Task onIdle;
    };

    BackgroundWorker();
    explicit BackgroundWorker(Options options);
    // close(kCloseLimit), unless closed already.
    ~BackgroundWorker();
    BackgroundWorker(const BackgroundWorker&) = delete;
    BackgroundWorker& operator=(const BackgroundWorker&) = delete;

    // Any thread; never waits for a task. False when the queue is full or the worker closed.
    bool post(Task task);
    // Waits until every task posted before has run, at most `limit`; false when they have not.
    bool drain(std::chrono::milliseconds limit);
    // Takes no more tasks and waits at most `limit` for the queued ones; true when the thread
    // has ended. A limit of zero returns at once, the thread finishing on its own.
    bool close(std::chrono::milliseconds limit = kCloseLimit);

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace ambrel
