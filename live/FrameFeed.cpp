#include "live/FrameFeed.h"

#include <algorithm>
#include <utility>

namespace ambrel {

FrameFeed::FrameFeed(TeskModel& model, const DeviceFilter& filter, std::FILE* diagnostics,
                     QObject* parent)
    : QObject(parent), m_model(model),
      m_diagnostics(diagnostics != nullptr ? std::make_unique<DiagnosticsWriter>(diagnostics)
                                           : nullptr),
      m_intake(filter), m_parked(1) {
    m_batchTimer.setSingleShot(true);
    QObject::connect(&m_batchTimer, &QTimer::timeout, this, &FrameFeed::flushTurn);
}

void FrameFeed::handleUplink(std::string_view topic, std::string_view body) {
    handleUplink(topic, body, wallNow());
}

void FrameFeed::handleUplink(std::string_view topic, std::string_view body, WallTime receivedAt) {
    IntakeOutcome outcome;
    bool firstParked = false;
    {
        // The row is built straight into the parked batch; the UI thread only takes this lock
        // to swap the batch out.
        const std::lock_guard lock(m_mutex);
        if (m_recorder) {
            m_recorder->record(receivedAt, topic, body);
        }
        outcome = m_intake.handleUplink(topic, body, wholeSeconds(receivedAt), parkingBatch());
        ++m_counts.received;
        switch (outcome) {
        case IntakeOutcome::Accepted:
            m_directory.learn(m_intake.lastTopicFacts(), m_intake.lastDeviceEui());
            ++m_parkedRows;
            firstParked = !std::exchange(m_flushQueued, true);
            break;
        case IntakeOutcome::Filtered:
            ++m_counts.filtered;
            break;
        case IntakeOutcome::Undecodable:
            ++m_counts.undecodable;
            keepFailure(failureOf(topic, body, receivedAt, m_intake.diagnostic()));
            break;
        case IntakeOutcome::Ignored:
            ++m_counts.otherEvents;
            break;
        }
    }
    if (firstParked) {
        m_handBack.post([](FrameFeed& feed) { feed.onRowsParked(); });
    }
    if (outcome == IntakeOutcome::Undecodable && m_diagnostics) {
        m_diagnostics->post(m_intake.diagnostic() + "\n");
    }
}

void FrameFeed::handOver(ReadFrames& frames) {
    bool firstParked = false;
    {
        const std::lock_guard lock(m_mutex);
        m_counts.filtered += frames.filtered;
        m_counts.otherEvents += frames.otherEvents;
        m_counts.undecodable += frames.failures.size();
        for (UplinkFailure& failure : frames.failures) {
            if (m_diagnostics) {
                m_diagnostics->post(failure.reason + "\n");
            }
            keepFailure(std::move(failure));
        }
        const std::size_t rows = frames.batch.rows.size();
        if (rows > 0 && rows <= kMaxHandedRows) {
            parkWhole(frames.batch);
        } else {
            for (std::size_t first = 0; first < rows;) {
                FrameBatch& parking = parkingBatch(); // holds fewer than kMaxBatchRows
                const std::size_t count =
                    std::min(rows - first, kMaxBatchRows - parking.rows.size());
                parking.append(frames.batch, first, count);
                first += count;
            }
        }
        if (rows > 0) {
            m_parkedRows += rows;
            firstParked = !std::exchange(m_flushQueued, true);
        }
    }
    frames.batch.clear();
    frames.failures.clear();
    frames.filtered = 0;
    if (firstParked) {
        m_handBack.post([](FrameFeed& feed) { feed.onRowsParked(); });
    }
}

// Under the lock: `batch` joins the queue as it is, and takes the storage of an empty batch
// that was waiting for rows, if there is one.
void FrameFeed::parkWhole(FrameBatch& batch) {
    if (m_parked.back().empty()) {
        std::swap(m_parked.back(), batch);
    } else {
        m_parked.push_back(std::move(batch));
    }
}

FrameBatch& FrameFeed::parkingBatch() {
    if (m_parked.back().rows.size() >= kMaxBatchRows) {
        if (m_spare.empty()) {
            m_parked.emplace_back();
        } else {
            m_parked.push_back(std::move(m_spare.back()));
            m_spare.pop_back();
        }
    }
    return m_parked.back();
}

bool FrameFeed::waitForRoom(std::size_t rows, std::chrono::milliseconds limit) {
    std::unique_lock lock(m_mutex);
    if (m_parkedRows >= rows && !std::exchange(m_roomAsked, true)) {
        // The pacing is for what a view can show; a file's reader wants its rows taken now.
        m_handBack.post([](FrameFeed& feed) {
            {
                const std::lock_guard asked(feed.m_mutex);
                feed.m_roomAsked = false;
            }
            feed.flushTurn();
        });
    }
    return m_roomMade.wait_for(lock, limit, [&] { return m_parkedRows < rows; });
}

void FrameFeed::setRecorder(std::shared_ptr<MessageTap> tap) {
    const std::lock_guard lock(m_mutex);
    m_recorder = std::move(tap);
}

void FrameFeed::keepFailure(UplinkFailure failure) {
    if (m_failures.size() == kMaxFailures) {
        m_failures.pop_front();
    }
    failure.number = ++m_failuresSeen;
    m_failures.push_back(std::make_shared<const UplinkFailure>(std::move(failure)));
}

// Rows arriving within the interval after the last insertion wait for the rest of it, so a
// stream costs the view one insertion per interval rather than one per few rows.
void FrameFeed::onRowsParked() {
    const auto since = std::chrono::steady_clock::now() - m_lastFlush;
    if (since >= m_interval) {
        flushTurn();
    } else if (!m_batchTimer.isActive()) {
        m_batchTimer.start(std::chrono::ceil<std::chrono::milliseconds>(m_interval - since));
    }
}

void FrameFeed::flush() {
    m_batchTimer.stop();
    m_continuing = false;
    std::size_t rows = 0;
    std::size_t batches = 0;
    while (flushOne(rows, batches)) {
    }
    keepSpares(batches);
    showRows();
}

// At the end of an insertion: as many spares as it took are kept for the next one.
void FrameFeed::keepSpares(std::size_t batchesTaken) {
    std::vector<FrameBatch> dropped; // let go outside the lock
    {
        const std::lock_guard lock(m_mutex);
        const std::size_t wanted = std::clamp(batchesTaken, kMinSpareBatches, kMaxSpareBatches);
        while (m_spare.size() > wanted) {
            dropped.push_back(std::move(m_spare.back()));
            m_spare.pop_back();
        }
    }
}

// As many parked batches as fit in kTurnBudget: the view repaints once for them, and the rest
// waits for the next turn of the event loop, so other events come in between. The pace that
// follows is set by all the rows of the insertion, however many turns it took.
void FrameFeed::flushTurn() {
    m_batchTimer.stop();
    const auto start = std::chrono::steady_clock::now();
    if (!std::exchange(m_continuing, false)) {
        m_insertedRows = 0;
        m_insertedBatches = 0;
        m_lastShown = start;
    }
    // At least one batch, even when the thread was kept off the CPU past the budget already.
    bool more = flushOne(m_insertedRows, m_insertedBatches);
    while (more && std::chrono::steady_clock::now() - start < kTurnBudget) {
        more = flushOne(m_insertedRows, m_insertedBatches);
    }
    if (!more) {
        keepSpares(m_insertedBatches);
    }
    m_lastFlush = std::chrono::steady_clock::now();
    if (!more || m_lastFlush - m_lastShown >= kHeavyFloodInterval) {
        showRows();
    }
    m_interval = m_insertedRows >= kHeavyFloodRows ? kHeavyFloodInterval
                 : m_insertedRows >= kFloodRows    ? kFloodInterval
                                                   : kBatchInterval;
    if (more) {
        m_continuing = true;
        m_batchTimer.start(0);
    }
}

void FrameFeed::showRows() {
    m_model.showAppended();
    m_lastShown = std::chrono::steady_clock::now();
}

bool FrameFeed::flushOne(std::size_t& rows, std::size_t& batches) {
    bool more = false;
    {
        const std::lock_guard lock(m_mutex);
        std::swap(m_parked.front(), m_taken);
        if (m_parked.size() > 1) {
            // Only the network thread's batches come back to be filled: a file's reader makes
            // its own, larger ones.
            FrameBatch& done = m_parked.front();
            if (m_spare.size() < kMaxSpareBatches && done.rows.capacity() <= kMaxBatchRows) {
                m_spare.push_back(std::move(done));
            }
            m_parked.pop_front();
        }
        m_parkedRows -= m_taken.rows.size();
        more = m_parkedRows > 0;
        m_flushQueued = more;
    }
    m_roomMade.notify_all();
    rows += m_taken.rows.size();
    if (!m_taken.empty()) {
        ++batches;
        const std::int64_t first = m_model.appendBatch(m_taken, false);
        emit batchAdded(m_taken, first);
        m_taken.clear();
    }
    return more;
}

FeedCounts FrameFeed::counts() const {
    const std::lock_guard lock(m_mutex);
    return m_counts;
}

// The lock is held only to share the failures, not to copy their bodies: the network thread
// that keeps failures waits for a thousand pointers, not for four megabytes.
std::vector<UplinkFailure> FrameFeed::recentFailures() const {
    std::vector<std::shared_ptr<const UplinkFailure>> kept;
    {
        const std::lock_guard lock(m_mutex);
        kept.assign(m_failures.begin(), m_failures.end());
    }
    std::vector<UplinkFailure> failures;
    failures.reserve(kept.size());
    for (const auto& failure : kept) {
        failures.push_back(*failure);
    }
    return failures;
}

void FrameFeed::clearRecord() {
    {
        const std::lock_guard lock(m_mutex);
        m_counts = {};
        m_failures.clear();
        for (FrameBatch& batch : m_parked) {
            batch.clear();
        }
        m_parkedRows = 0;
    }
    m_roomMade.notify_all();
    keepSpares(0); // a flood's spares are memory the user asked back
}

} // namespace ambrel
