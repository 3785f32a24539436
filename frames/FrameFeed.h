#pragma once

#include "core/QueuedCalls.h"
#include "frames/DiagnosticsWriter.h"
#include "frames/MessageTap.h"
#include "frames/TeskModel.h"
#include "frames/UplinkIntake.h"

#include <QObject>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace ambrel {

// How many uplinks the feed has seen since it started or was last cleared.
struct FeedCounts {
    std::uint64_t received = 0;    // every message on the uplink subscription
    std::uint64_t filtered = 0;    // decoded, and hidden by the device filter
    std::uint64_t undecodable = 0; // rejected by the decoder
};

// An uplink that did not decode, as kept for the operator to look at.
struct UplinkFailure {
    std::int64_t receivedAt = 0; // seconds since the epoch
    std::string topic;
    std::string reason;       // the line written to standard output, without its line feed
    std::string body;         // at most kMaxFailureBody bytes of it
    std::size_t bodySize = 0; // of the whole body
};

// Carries uplinks from the network thread into the table. The network thread runs the intake
// and parks finished rows under a lock; the UI thread moves everything parked into the model
// in one insertion: at once for the first frame after a quiet spell, then at most once per
// kBatchInterval, or per kFloodInterval after a batch of kFloodRows or more (a view repaints
// all it shows for such a batch, and nobody reads rows at that pace). The network thread never
// waits for the UI thread.
class FrameFeed : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kBatchInterval{40};
    static constexpr std::chrono::milliseconds kFloodInterval{100};
    static constexpr std::size_t kFloodRows = 64;
    static constexpr std::size_t kMaxFailures = 1000;
    static constexpr std::size_t kMaxFailureBody = 4096;

    FrameFeed(TeskModel& model, const DeviceFilter& filter, std::FILE* diagnostics,
              QObject* parent = nullptr);

    // Network thread, one message at a time. `receivedAt` in seconds since the epoch.
    void handleUplink(std::string_view topic, std::string_view body);
    void handleUplink(std::string_view topic, std::string_view body, std::int64_t receivedAt);

    // Any thread: every message from now on also goes to `tap` (none: no more copies).
    void setRecorder(std::shared_ptr<MessageTap> tap);
    // A message read back from a file rather than received: decoded, filtered and made a row as
    // a live one, with its recorded time, not copied to the tap. A failure names `line`.
    void handleRecorded(std::string_view topic, std::string_view body, std::int64_t receivedAtMs,
                        std::size_t line);
    // A line of such a file that held no message: counted and listed as a failure.
    void reportUnreadable(std::string_view topic, std::string_view line, std::string reason,
                          std::int64_t receivedAtMs);

    // UI thread: moves the parked rows into the model now.
    void flush();
    FeedCounts counts() const;
    // The most recent undecodable uplinks, oldest first, at most kMaxFailures.
    std::vector<UplinkFailure> recentFailures() const;
    // Forgets the counts and the failures kept.
    void clearRecord();
    // Waits until the lines about undecodable uplinks are written, at most `limit`.
    bool drainDiagnostics(std::chrono::milliseconds limit) {
        return !m_diagnostics || m_diagnostics->drain(limit);
    }

private:
    void receive(std::string_view topic, std::string_view body, std::int64_t receivedAtMs,
                 bool live, std::size_t line = 0);
    void keepFailure(std::string_view topic, std::string_view body, std::int64_t receivedAt,
                     std::string reason);
    void onRowsParked();

    TeskModel& m_model;
    std::unique_ptr<DiagnosticsWriter> m_diagnostics; // standard output, written off this thread
    UplinkIntake m_intake;                            // network thread only

    mutable std::mutex m_mutex;
    FrameBatch m_parked;
    bool m_flushQueued = false;
    FeedCounts m_counts;
    std::deque<UplinkFailure> m_failures;
    std::shared_ptr<MessageTap> m_recorder;

    // UI thread only.
    FrameBatch m_taken; // swapped with m_parked to keep both buffers' storage
    std::chrono::steady_clock::time_point m_lastFlush;
    std::chrono::milliseconds m_interval = kBatchInterval; // before the next insertion
    QTimer m_batchTimer;
    QueuedCalls m_calls; // to the UI thread
};

} // namespace ambrel
