#pragma once

#include <memory>
#include <mutex>

namespace ambrel {

// Lets tasks on other threads reach an object only while it lives: the object severs the reach
// when it goes, and a task uses it under the reach's lock, so the object is never destroyed
// during a use. Copies share one reach.
template <class T> class Reach {
public:
    explicit Reach(T* target) : m_state(std::make_shared<State>(target)) {}

    // Runs `use(target)` unless the reach is severed; gives whether it ran.
    template <class Use> bool with(Use&& use) const {
        const std::lock_guard lock(m_state->mutex);
        if (m_state->target == nullptr) {
            return false;
        }
        use(*m_state->target);
        return true;
    }
    // Waits for a use that runs, and allows none after.
    void sever() const {
        const std::lock_guard lock(m_state->mutex);
        m_state->target = nullptr;
    }

private:
    struct State {
        explicit State(T* t) : target(t) {}
        std::mutex mutex;
        T* target;
    };
    std::shared_ptr<State> m_state;
};

} // namespace ambrel
