#pragma once

#include <QEventLoop>
#include <QFuture>
#include <QFutureWatcher>

namespace ambrel::bench {

// The result of a future whose continuation runs on this thread: the event loop waits for it,
// blocked until something happens, never spinning.
template <class T> T awaitResult(QFuture<T> future) {
    if (!future.isFinished()) {
        QEventLoop loop;
        QFutureWatcher<T> watcher;
        QObject::connect(&watcher, &QFutureWatcher<T>::finished, &loop, &QEventLoop::quit);
        watcher.setFuture(future);
        if (!future.isFinished()) {
            loop.exec();
        }
    }
    return future.result();
}

} // namespace ambrel::bench
