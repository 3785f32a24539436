#pragma once

#include <QFuture>
#include <QList>

namespace ambrel {

// The futures of an owner's work off its thread. When the owner goes, the work still under
// way is cancelled and waited for, so that nothing it started outlives it (declare it after
// the pool the work runs on, which it must see go after it). Continuations attached with
// QFuture::then(owner, …) do not run once the owner has gone.
class FutureSynchronizer {
public:
    FutureSynchronizer() = default;
    ~FutureSynchronizer() { cancelAndWait(); }
    FutureSynchronizer(const FutureSynchronizer&) = delete;
    FutureSynchronizer& operator=(const FutureSynchronizer&) = delete;

    template <class T> void add(const QFuture<T>& future) {
        flushFinished();
        m_futures.append(QFuture<void>(future));
    }
    void cancelAndWait() {
        for (QFuture<void>& future : m_futures) {
            future.cancel();
        }
        for (QFuture<void>& future : m_futures) {
            future.waitForFinished();
        }
        m_futures.clear();
    }
    bool isEmpty() {
        flushFinished();
        return m_futures.isEmpty();
    }

private:
    void flushFinished() {
        m_futures.removeIf([](const QFuture<void>& future) { return future.isFinished(); });
    }

    QList<QFuture<void>> m_futures;
};

} // namespace ambrel
