#pragma once

#include "core/Sanitizers.h"

#include <chrono>
#include <thread>

namespace ambrel::testing {

// What a bound on a duration adds to the code's own limit. Sanitizer builds run the code
// several times slower, and a busy machine (the suites run two at a time per core, beside
// whatever else the machine does) schedules a thread late by a second or more.
#if defined(AMBREL_ADDRESS_SANITIZER) || defined(AMBREL_THREAD_SANITIZER)
inline constexpr std::chrono::milliseconds kBusyMargin{10000};
#else
inline constexpr std::chrono::milliseconds kBusyMargin{4000};
#endif

// How long a wait for a condition gives it before the test fails: long enough never to be the
// reason on a slow machine, as a wait that succeeds ends as soon as the condition holds.
inline constexpr std::chrono::milliseconds kWaitLimit{60000};

// Polls `done` until it holds or `limit` has passed, for tests without an event loop (tests
// with one use QTest::qWaitFor, which keeps the loop turning). True when `done` holds.
template <class Done> bool waitUntil(Done&& done, std::chrono::milliseconds limit = kWaitLimit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return done();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace ambrel::testing
