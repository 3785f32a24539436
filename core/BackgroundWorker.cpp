/*
 * Runs posted tasks in order on one detached thread, with a bounded queue and bounded waits.
 * Callers and the thread meet in State, where one mutex guards the queue and the flags, and one
 * condition variable signals changes in both directions. post() feeds run(), drain() waits until
 * nothing is queued or running, and close() sets `closed`, after which run() empties the queue and
 * sets `ended`.
 */
#include "core/BackgroundWorker.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace ambrel {

// Shared with the thread, which may outlive the worker while a task hangs.
struct BackgroundWorker::State {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Task> tasks;
    Options options;
    bool busy = false;
    bool closed = false;
    bool ended = false;

    explicit State(Options o) : options(std::move(o)) {}

    void run() {
        std::unique_lock lock(mutex);
        while (true) {
            const auto ready = [this] { return closed || !tasks.empty(); };
            if (options.onIdle && options.idleInterval.count() > 0) {
                if (!changed.wait_for(lock, options.idleInterval, ready)) {
                    runUnlocked(lock, options.onIdle);
                    // Back to the wait: going on would find the queue empty and end the thread.
                    continue;
                }
            } else {
                changed.wait(lock, ready);
            }
            if (tasks.empty()) {
                break; // closed, and every task has run
            }
            Task task = std::move(tasks.front());
            tasks.pop_front();
            runUnlocked(lock, task);
        }
        ended = true;
        changed.notify_all();
    }

    // `busy` is set before the lock is released, so drain() cannot take an empty queue for
    // finished work while the popped task still runs. A task must not throw: the exception would
    // leave the thread's function and end the program.
    void runUnlocked(std::unique_lock<std::mutex>& lock, const Task& task) {
        busy = true;
        lock.unlock();
        task();
        lock.lock();
        busy = false;
        changed.notify_all();
    }
};

BackgroundWorker::BackgroundWorker() : BackgroundWorker(Options{}) {}

BackgroundWorker::BackgroundWorker(Options options)
    : m_state(std::make_shared<State>(std::move(options))) {
    std::thread([state = m_state] { state->run(); }).detach();
}

BackgroundWorker::~BackgroundWorker() {
    {
        // This lock has to be released before close(), which takes the same non-recursive mutex.
        const std::lock_guard lock(m_state->mutex);
        if (m_state->closed) {
            return; // closed already, with a bound of the owner's choosing
        }
    }
    close();
}

bool BackgroundWorker::post(Task task) {
    const std::lock_guard lock(m_state->mutex);
    // The running task has left the queue, so with a capacity of 1 another can still wait behind
    // it.
    if (m_state->closed || m_state->tasks.size() >= m_state->options.capacity) {
        return false;
    }
    m_state->tasks.push_back(std::move(task));
    // drain() and close() wait on the same variable, so a single wake-up could reach one of them
    // instead of the thread.
    m_state->changed.notify_all();
    return true;
}

bool BackgroundWorker::drain(std::chrono::milliseconds limit) {
    std::unique_lock lock(m_state->mutex);
    return m_state->changed.wait_for(lock, limit, [this] {
        return m_state->ended || (m_state->tasks.empty() && !m_state->busy);
    });
}

bool BackgroundWorker::close(std::chrono::milliseconds limit) {
    std::unique_lock lock(m_state->mutex);
    m_state->closed = true;
    m_state->changed.notify_all();
    return m_state->changed.wait_for(lock, limit, [this] { return m_state->ended; });
}

} // namespace ambrel
