#pragma once

#include "core/BackgroundWorker.h"
#include "core/Sanitizers.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <memory>
#include <shared_mutex>
#include <type_traits>
#include <utility>

#if defined(AMBREL_THREAD_SANITIZER)
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

namespace ambrel {

namespace handback_detail {

// Runs the calls posted to it on its own thread, in the order posted, through Qt's event
// queue: Qt drops the calls still queued when it goes. ThreadSanitizer cannot see inside that
// queue, so the hand-off is marked for it: what the posting thread did before posting happens
// before the call runs.
class Receiver : public QObject {
public:
    template <class Call> void post(Call&& call) {
        auto* event = new CallEvent<std::decay_t<Call>>(std::forward<Call>(call)); // Qt owns it
#if defined(AMBREL_THREAD_SANITIZER)
        __tsan_release(event);
#endif
        QCoreApplication::postEvent(this, event);
    }

protected:
    void customEvent(QEvent* event) override {
#if defined(AMBREL_THREAD_SANITIZER)
        __tsan_acquire(event);
#endif
        if (event->type() != callEventType()) {
            QObject::customEvent(event);
            return;
        }
        static_cast<CallEventBase*>(event)->call();
    }

private:
    static QEvent::Type callEventType() {
        static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
        return type;
    }

    class CallEventBase : public QEvent {
    public:
        CallEventBase() : QEvent(callEventType()) {}
        virtual void call() = 0;
    };
    template <class Call> class CallEvent final : public CallEventBase {
    public:
        explicit CallEvent(Call call) : m_call(std::move(call)) {}
        void call() override { m_call(); }

    private:
        Call m_call;
    };
};

} // namespace handback_detail

// The one way work on other threads reaches back to an object on the object's own thread: a
// result, progress, a notice. The object keeps a HandBack as a member, made on its thread and
// declared after what its work uses, so that it goes first; its tasks carry copies of
// handle(). A call posted through a handle runs on the object's thread, in the order posted,
// and never once the object has gone: a task may outlive what it was for. A task may also use
// the object where it runs (handle().use()), under a lock that the object's going waits for.
template <class T> class HandBack {
    struct State {
        std::shared_mutex mutex;
        T* owner = nullptr;
        handback_detail::Receiver* receiver = nullptr;
    };

public:
    // What a task keeps of its object. Copies share it; any thread.
    class Handle {
    public:
        // Runs `call(object)` on the object's thread, unless the object has gone; gives whether
        // it will. The call may own what it carries (a result moved in).
        template <class Call> bool post(Call&& call) const {
            const std::shared_lock lock(m_state->mutex);
            if (m_state->owner == nullptr) {
                return false;
            }
            m_state->receiver->post([owner = m_state->owner,
                                     call = std::forward<Call>(call)]() mutable { call(*owner); });
            return true;
        }
        // Runs `use(object)` here and now, unless the object has gone; gives whether it ran.
        // Uses run side by side with each other: they may only touch what is safe from any
        // thread (an atomic, a thread-safe member).
        template <class Use> bool use(Use&& use) const {
            const std::shared_lock lock(m_state->mutex);
            if (m_state->owner == nullptr) {
                return false;
            }
            std::forward<Use>(use)(std::as_const(*m_state->owner));
            return true;
        }

    private:
        friend class HandBack;
        explicit Handle(std::shared_ptr<State> state) : m_state(std::move(state)) {}
        std::shared_ptr<State> m_state;
    };

    explicit HandBack(T* owner) : m_state(std::make_shared<State>()) {
        m_state->owner = owner;
        m_state->receiver = &m_receiver;
    }
    ~HandBack() { sever(); }
    HandBack(const HandBack&) = delete;
    HandBack& operator=(const HandBack&) = delete;

    Handle handle() const { return Handle(m_state); }
    // Posts from the object's own code, on any thread.
    template <class Call> bool post(Call&& call) const {
        return handle().post(std::forward<Call>(call));
    }
    // Runs `work()` on `worker` and then `done(object, result)` on the object's thread, unless
    // the object has gone by then. False when the worker takes no more tasks.
    template <class Work, class Done>
    bool run(BackgroundWorker& worker, Work work, Done done) const {
        return worker.post([back = handle(), work = std::move(work), done = std::move(done)] {
            back.post(
                [done, result = work()](T& owner) mutable { done(owner, std::move(result)); });
        });
    }
    // Waits for the uses that run; nothing is posted or used after. For an object that must be
    // out of reach before its destructor lets its other members go.
    void sever() const {
        const std::lock_guard lock(m_state->mutex);
        m_state->owner = nullptr;
    }

private:
    handback_detail::Receiver m_receiver; // calls queued for it go with it
    std::shared_ptr<State> m_state;
};

} // namespace ambrel
