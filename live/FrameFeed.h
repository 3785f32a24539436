#pragma once

#include "capture/MessageTap.h"
#include "core/HandBack.h"
#include "core/Time.h"
#include "downlink/ServerDownlink.h"
#include "frames/TeskModel.h"
#include "frames/UplinkFailure.h"
#include "frames/UplinkIntake.h"
#include "live/DiagnosticsWriter.h"

#include <QObject>
#include <QTimer>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ambrel {

// How many uplinks the feed has seen since it started or was last cleared. `received` counts
// the messages of the subscription; frames read from a file count as filtered or undecodable
// when they are, but not as received.
struct FeedCounts {
    std::uint64_t received = 0;    // every message on the uplink subscription
    std::uint64_t filtered = 0;    // decoded, and hidden by the device filter
    std::uint64_t undecodable = 0; // rejected by the decoder
    std::uint64_t otherEvents = 0; // a network server's events that are no uplink
};

// Carries uplinks from the network thread into the table. The network thread runs the intake
// and parks finished rows under a lock; the UI thread moves what is parked into the model:
// at once for the first frame after a quiet spell, then at most once per kBatchInterval, per
// kFloodInterval after kFloodRows or more, per kHeavyFloodInterval after kHeavyFloodRows or more
// (a view repaints all it shows each time, and nobody reads rows at those paces). Rows are
// parked in batches of at most kMaxBatchRows (a file's reader's batches of up to
// kMaxHandedRows as it made them, so they are not copied again), and a turn of the UI thread's
// event loop takes batches for kTurnBudget at most, so a flood (a file read at disk speed) never
// holds it up. The rows of an insertion that takes several turns reach the view together at its
// end, or every kHeavyFloodInterval while a file's reader keeps it going. The network thread never
// waits for the UI thread; a file's reader may wait for room.
//
// Locks, always taken in this order: the client's session lock (held by the network thread
// while it delivers a message), then the feed's, then the device filter's or the recorder's.
//
// The topic and body handed to handleUplink() are views into the client's message, which is
// freed when the call returns: whatever is kept (rows, failures, recorded lines) is copied.
class FrameFeed : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kBatchInterval{40};
    static constexpr std::chrono::milliseconds kFloodInterval{100};
    static constexpr std::size_t kFloodRows = 64;
    static constexpr std::chrono::milliseconds kHeavyFloodInterval{1000};
    static constexpr std::size_t kHeavyFloodRows = 2048;
    static constexpr std::size_t kMaxBatchRows = 2048;
    static constexpr std::size_t kMaxHandedRows = 4 * kMaxBatchRows;
    static constexpr std::chrono::milliseconds kTurnBudget{20};
    static constexpr std::size_t kMaxFailures = 1000;
    static constexpr std::size_t kMaxFailureBody = UplinkFailure::kMaxBody;

    FrameFeed(TeskModel& model, const DeviceFilter& filter, std::FILE* diagnostics,
              QObject* parent = nullptr);

    // Network thread, one message at a time.
    void handleUplink(std::string_view topic, std::string_view body);
    void handleUplink(std::string_view topic, std::string_view body, WallTime receivedAt);

    // Any thread: every message from now on also goes to `tap` (none: no more copies).
    void setRecorder(std::shared_ptr<MessageTap> tap);
    // Any thread: rows and failures read from a file join what is parked, after it.
    void handOver(ReadFrames& frames);
    // Any thread: waits until fewer than `rows` rows are parked, at most `limit`; false when
    // there are still more. A file's reader waits so rather than pile up rows in memory; the
    // UI thread takes what is parked at its next turn, whatever the pace of the stream.
    bool waitForRoom(std::size_t rows, std::chrono::milliseconds limit);

    // UI thread.
    // Moves the parked rows into the model now, all of them.
    void flush();
    FeedCounts counts() const;
    // The names network servers give the devices heard, for their downlinks.
    const DeviceDirectory& directory() const { return m_directory; }
    // The most recent undecodable uplinks, oldest first, at most kMaxFailures.
    std::vector<UplinkFailure> recentFailures() const;
    // Forgets the counts, the failures kept and the rows parked.
    void clearRecord();
    // Waits until the lines about undecodable uplinks are written, at most `limit`.
    bool drainDiagnostics(std::chrono::milliseconds limit) {
        return !m_diagnostics || m_diagnostics->drain(limit);
    }

signals:
    // On the UI thread, for every batch as it reaches the table, with the arrival number of its
    // first row; the batch is only valid during the call, so connections are direct. A
    // receiver that goes is no longer told.
    void batchAdded(const ambrel::FrameBatch& batch, std::int64_t firstIndex);

private:
    // Taken batches kept for the network thread to fill again: as many as the last insertion
    // took, within these bounds. A flood inserted once a second takes dozens, and new ones
    // would have the kernel give them fresh pages, a fault each, on the network thread.
    static constexpr std::size_t kMinSpareBatches = 4;
    static constexpr std::size_t kMaxSpareBatches = 64;

    void keepFailure(UplinkFailure failure);
    void onRowsParked();
    // What one turn of the event loop moves into the model: batches for kTurnBudget at most.
    void flushTurn();
    // Moves the oldest parked batch into the model, counting it and its rows; true when more
    // are parked. The rows are shown by the model's showAppended().
    bool flushOne(std::size_t& rows, std::size_t& batches);
    void keepSpares(std::size_t batchesTaken);
    // Inserts the rows taken into the view.
    void showRows();
    // Under the lock: the batch new rows join.
    FrameBatch& parkingBatch();
    void parkWhole(FrameBatch& batch);

    TeskModel& m_model;
    std::unique_ptr<DiagnosticsWriter> m_diagnostics; // standard output, written off this thread
    UplinkIntake m_intake;                            // network thread only
    DeviceDirectory m_directory;

    mutable std::mutex m_mutex;
    std::condition_variable m_roomMade;
    std::deque<FrameBatch> m_parked; // oldest first, never empty
    std::size_t m_parkedRows = 0;
    std::vector<FrameBatch> m_spare; // taken batches, kept for their storage
    bool m_flushQueued = false;
    bool m_roomAsked = false; // a reader waits for room, and a turn is on its way
    FeedCounts m_counts;
    std::deque<std::shared_ptr<const UplinkFailure>> m_failures; // shared with their readers
    std::uint64_t m_failuresSeen = 0;
    std::shared_ptr<MessageTap> m_recorder;

    // UI thread only.
    FrameBatch m_taken;
    std::chrono::steady_clock::time_point m_lastFlush;
    std::chrono::milliseconds m_interval = kBatchInterval; // before the next insertion
    std::size_t m_insertedRows = 0; // by the insertion under way, in all its turns
    std::size_t m_insertedBatches = 0;
    bool m_continuing = false; // the next turn goes on with the insertion under way
    std::chrono::steady_clock::time_point m_lastShown; // of the insertion under way
    QTimer m_batchTimer;
    HandBack<FrameFeed> m_handBack{this}; // to the UI thread
};

} // namespace ambrel
