#pragma once

#include "core/QueuedCalls.h"
#include "frames/DiagnosticsWriter.h"
#include "frames/TeskModel.h"
#include "frames/UplinkIntake.h"

#include <QObject>
#include <cstdio>
#include <mutex>

namespace ambrel {

// Carries uplinks from the network thread into the table. The network thread runs the intake
// and parks finished rows under a lock; the first parked row queues one flush on the UI
// thread, which moves everything parked so far into the model in one insertion. The network
// thread never waits for the UI thread.
class FrameFeed : public QObject {
    Q_OBJECT

public:
    FrameFeed(TeskModel& model, const DeviceFilter& filter, std::FILE* diagnostics,
              QObject* parent = nullptr);

    // Network thread, one message at a time.
    void handleUplink(std::string_view body);
    void handleUplink(std::string_view body, std::int64_t receivedAt);

    // UI thread.
    void flush();
    // Waits until the lines about undecodable uplinks are written, at most `limit`.
    bool drainDiagnostics(std::chrono::milliseconds limit) {
        return !m_diagnostics || m_diagnostics->drain(limit);
    }

private:
    TeskModel& m_model;
    std::unique_ptr<DiagnosticsWriter> m_diagnostics; // standard output, written off this thread
    UplinkIntake m_intake;                            // network thread only

    std::mutex m_mutex;
    FrameBatch m_parked;
    bool m_flushQueued = false;

    FrameBatch m_taken;  // UI thread only; swapped with m_parked to keep both buffers' storage
    QueuedCalls m_calls; // to the UI thread
};

} // namespace ambrel
