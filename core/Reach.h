#pragma once

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>

namespace ambrel {

// Lets tasks on other threads reach an object only while it lives: the object severs the reach
// when it goes, and a task uses it under the reach's lock, so the object is never destroyed
// during a use. Copies share one reach.
template <class T> class Reach {
public:
    explicit Reach(T* target) : m_state(std::make_shared<State>(target)) {}

    // Runs `use(target)` unless the reach is severed; gives whether it ran. One use at a time.
    template <class Use> bool with(Use&& use) const {
        const std::lock_guard lock(m_state->mutex);
        if (m_state->target == nullptr) {
            return false;
        }
        use(*m_state->target);
        return true;
    }
    // The same for a use that only reads what is safe to read from several threads at once:
    // such uses run side by side.
    template <class Use> bool withShared(Use&& use) const {
        const std::shared_lock lock(m_state->mutex);
        if (m_state->target == nullptr) {
            return false;
        }
        use(std::as_const(*m_state->target));
        return true;
    }
    // Waits for the uses that run, and allows none after.
    void sever() const {
        const std::lock_guard lock(m_state->mutex);
        m_state->target = nullptr;
    }

private:
    struct State {
        explicit State(T* t) : target(t) {}
        std::shared_mutex mutex;
        T* target;
    };
    std::shared_ptr<State> m_state;
};

} // namespace ambrel
