#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace ambrel {

// Work on a stream of items spread over threads, with the results taken back in the order the
// items came: a file decoded or formatted in pieces on every core, and read or written in
// order by one thread. At most `window` items are out at a time, so a slow consumer holds the
// memory in use to that. Each thread has a State of its own, made and let go on it, for what
// the work keeps from item to item. Going, it drops the items not started and waits for the
// running ones.
template <class In, class Out, class State> class OrderedWork {
public:
    using Work = std::function<Out(In&, State&)>;
    using StateMaker = std::function<State()>;

    OrderedWork(unsigned threads, std::size_t window, StateMaker makeState, Work work)
        : m_window(std::max<std::size_t>(window, 1)), m_makeState(std::move(makeState)),
          m_work(std::move(work)) {
        for (unsigned i = 0; i < std::max(threads, 1U); ++i) {
            m_threads.emplace_back([this] { run(); });
        }
    }
    ~OrderedWork() {
        {
            const std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_changed.notify_all();
        m_threads.clear(); // joins
    }
    OrderedWork(const OrderedWork&) = delete;
    OrderedWork& operator=(const OrderedWork&) = delete;

    // Hands an item on. When `window` items are out already, first waits for the oldest and
    // returns its result.
    std::optional<Out> push(In in) {
        std::optional<Out> oldest;
        if (outCount() >= m_window) {
            oldest = next();
        }
        {
            const std::lock_guard lock(m_mutex);
            m_items.push_back(std::make_shared<Item>(Item{std::move(in), std::nullopt, false}));
        }
        m_changed.notify_all();
        return oldest;
    }

    // The oldest result, once it is ready; none when no item is out.
    std::optional<Out> next() {
        std::unique_lock lock(m_mutex);
        if (m_items.empty()) {
            return std::nullopt;
        }
        const std::shared_ptr<Item> oldest = m_items.front();
        m_changed.wait(lock, [&] { return oldest->out.has_value(); });
        m_items.pop_front();
        return std::move(oldest->out);
    }

private:
    struct Item {
        In in;
        std::optional<Out> out;
        bool started = false;
    };

    std::size_t outCount() const {
        const std::lock_guard lock(m_mutex);
        return m_items.size();
    }

    std::shared_ptr<Item> waitForItem() {
        std::unique_lock lock(m_mutex);
        std::shared_ptr<Item> found;
        m_changed.wait(lock, [&] {
            const auto waiting = std::find_if(m_items.begin(), m_items.end(),
                                              [](const auto& item) { return !item->started; });
            if (waiting != m_items.end()) {
                found = *waiting;
            }
            return m_stopping || found != nullptr;
        });
        if (m_stopping) {
            return nullptr;
        }
        found->started = true;
        return found;
    }

    void run() {
        State state = m_makeState();
        while (const std::shared_ptr<Item> item = waitForItem()) {
            Out out = m_work(item->in, state);
            {
                const std::lock_guard lock(m_mutex);
                item->out = std::move(out);
            }
            m_changed.notify_all();
        }
    }

    const std::size_t m_window;
    const StateMaker m_makeState;
    const Work m_work;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::shared_ptr<Item>> m_items; // out, oldest first
    bool m_stopping = false;
    std::vector<std::jthread> m_threads; // last: they go first
};

} // namespace ambrel
