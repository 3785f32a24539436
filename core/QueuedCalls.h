#pragma once

#include "core/Sanitizers.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <functional>
#include <utility>

#if defined(AMBREL_THREAD_SANITIZER)
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

namespace ambrel {

// Runs calls posted from any thread on the thread this object lives on, in the order posted,
// and never after it is destroyed. A queued invokeMethod, except that the hand-off is marked
// for ThreadSanitizer, which cannot see inside Qt's event queue: what the posting thread did
// before post() happens before the call runs. For the folders that use Qt.
class QueuedCalls : public QObject {
public:
    using QObject::QObject;

    void post(std::function<void()> call) {
        auto* event = new CallEvent(std::move(call)); // Qt's queue owns it from here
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
        static_cast<CallEvent*>(event)->call();
    }

private:
    static QEvent::Type callEventType() {
        static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
        return type;
    }

    class CallEvent : public QEvent {
    public:
        explicit CallEvent(std::function<void()> call)
            : QEvent(callEventType()), m_call(std::move(call)) {}
        void call() const { m_call(); }

    private:
        std::function<void()> m_call;
    };
};

} // namespace ambrel
