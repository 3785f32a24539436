/*
 * Turns uplinks, live or read back from a file, into table rows and keeps counts and recent
 * failures. Each message is decoded and parked under one mutex, and the first row parked after a
 * swap posts a call to the UI thread. That call either flushes at once or starts a timer for the
 * rest of the interval. Flushing swaps the parked batch out under the mutex and inserts it into
 * the model without holding it.
 */
#include "frames/FrameFeed.h"

#include <utility>

namespace ambrel {

FrameFeed::FrameFeed(TeskModel& model, const DeviceFilter& filter, std::FILE* diagnostics,
                     QObject* parent)
    : QObject(parent), m_model(model),
      m_diagnostics(diagnostics != nullptr ? std::make_unique<DiagnosticsWriter>(diagnostics)
                                           : nullptr),
      m_intake(filter) {
    m_batchTimer.setSingleShot(true);
    QObject::connect(&m_batchTimer, &QTimer::timeout, this, &FrameFeed::flush);
}

void FrameFeed::handleUplink(std::string_view topic, std::string_view body) {
    const auto now = std::chrono::system_clock::now();
    receive(topic, body,
            std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count(),
            true);
}

void FrameFeed::handleUplink(std::string_view topic, std::string_view body,
                             std::int64_t receivedAt) {
    receive(topic, body, receivedAt * 1000, true);
}

void FrameFeed::handleRecorded(std::string_view topic, std::string_view body,
                               std::int64_t receivedAtMs, std::size_t line) {
    receive(topic, body, receivedAtMs, false, line);
}

void FrameFeed::reportUnreadable(std::string_view topic, std::string_view line, std::string reason,
                                 std::int64_t receivedAtMs) {
    {
        const std::lock_guard lock(m_mutex);
        ++m_counts.received;
        ++m_counts.undecodable;
        keepFailure(topic, line, receivedAtMs / 1000, reason);
    }
    if (m_diagnostics) {
        m_diagnostics->post(std::move(reason) + "\n");
    }
}

void FrameFeed::setRecorder(std::shared_ptr<MessageTap> tap) {
    const std::lock_guard lock(m_mutex);
    m_recorder = std::move(tap);
}

// The common path of live and recorded messages. The seconds are floored: -1 ms gives (-1 - 999) /
// 1000 = -1, and -1000 ms gives -1999 / 1000 = -1 as well.
void FrameFeed::receive(std::string_view topic, std::string_view body, std::int64_t receivedAtMs,
                        bool live, std::size_t line) {
    // Rows keep whole seconds; floor, so that a time before 1970 stays in its second.
    const std::int64_t receivedAt =
        receivedAtMs >= 0 ? receivedAtMs / 1000 : (receivedAtMs - 999) / 1000;
    IntakeOutcome outcome;
    bool firstParked = false;
    std::string diagnostic;
    {
        // The row is built straight into the parked batch; the UI thread only takes this lock
        // to swap the batch out.
        const std::lock_guard lock(m_mutex);
        // Runs before the intake, so filtered and undecodable messages are recorded too. As
        // setRecorder takes the same lock, a replaced tap gets no further call once it returns.
        if (live && m_recorder) {
            m_recorder->record(receivedAtMs, topic, body);
        }
        outcome = m_intake.handleUplink(body, receivedAt, m_parked);
        ++m_counts.received;
        switch (outcome) {
        case IntakeOutcome::Accepted:
            // Only the row that turns the flag on posts a call; later rows travel with the same
            // flush. The flag is cleared in the same locked section as the swap, so no row is
            // parked without a flush to come.
            firstParked = !std::exchange(m_flushQueued, true);
            break;
        case IntakeOutcome::Filtered:
            ++m_counts.filtered;
            break;
        case IntakeOutcome::Undecodable:
            ++m_counts.undecodable;
            diagnostic = m_intake.diagnostic();
            if (!live) {
                // The text ends in a line feed, so the line number goes in before that last
                // character, and the kept reason below leaves it off.
                diagnostic.insert(diagnostic.size() - 1, " (第 " + std::to_string(line) + " 行)");
            }
            keepFailure(topic, body, receivedAt, diagnostic.substr(0, diagnostic.size() - 1));
            break;
        }
    }
    if (firstParked) {
        m_calls.post([this] { onRowsParked(); });
    }
    if (outcome == IntakeOutcome::Undecodable && m_diagnostics) {
        m_diagnostics->post(std::move(diagnostic));
    }
}

void FrameFeed::keepFailure(std::string_view topic, std::string_view body, std::int64_t receivedAt,
                            std::string reason) {
    // At the limit the oldest failure makes room for the new one. The body is cut to
    // kMaxFailureBody bytes, while its full size is kept beside it.
    if (m_failures.size() == kMaxFailures) {
        m_failures.pop_front();
    }
    m_failures.push_back({receivedAt, std::string(topic), std::move(reason),
                          std::string(body.substr(0, kMaxFailureBody)), body.size()});
}

// Rows arriving within the interval after the last insertion wait for the rest of it, so a
// stream costs the view one insertion per interval rather than one per few rows.
void FrameFeed::onRowsParked() {
    const auto since = std::chrono::steady_clock::now() - m_lastFlush;
    if (since >= m_interval) {
        flush();
    } else if (!m_batchTimer.isActive()) {
        // With a 40 ms interval and 15 ms gone, the timer runs for 25 ms. Rounding up keeps it
        // from firing before the interval is over.
        m_batchTimer.start(std::chrono::ceil<std::chrono::milliseconds>(m_interval - since));
    }
}

void FrameFeed::flush() {
    m_batchTimer.stop();
    {
        const std::lock_guard lock(m_mutex);
        // Whatever m_taken holds here becomes the parked batch, so the previous batch's rows must
        // be gone from it by now.
        std::swap(m_parked, m_taken);
        m_flushQueued = false;
    }
    m_lastFlush = std::chrono::steady_clock::now();
    // The batch just taken sets the wait before the next one: 63 rows give 40 ms, 64 give 100 ms.
    // Its size is read before the model gets the batch.
    m_interval = m_taken.rows.size() >= kFloodRows ? kFloodInterval : kBatchInterval;
    m_model.appendBatch(m_taken);
}

FeedCounts FrameFeed::counts() const {
    const std::lock_guard lock(m_mutex);
    return m_counts;
}

std::vector<UplinkFailure> FrameFeed::recentFailures() const {
    const std::lock_guard lock(m_mutex);
    return {m_failures.begin(), m_failures.end()};
}

void FrameFeed::clearRecord() {
    const std::lock_guard lock(m_mutex);
    m_counts = {};
    m_failures.clear();
}

} // namespace ambrel
