#include "live/FrameFeed.h"

#include <utility>

namespace ambrel {

UplinkFailure failureOf(std::string_view topic, std::string_view body, WallTime receivedAt,
                        std::string reason) {
    return {receivedAt, std::string(topic), std::move(reason),
            std::string(body.substr(0, FrameFeed::kMaxFailureBody)), body.size()};
}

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
        outcome = m_intake.handleUplink(body, wholeSeconds(receivedAt), m_parked);
        ++m_counts.received;
        switch (outcome) {
        case IntakeOutcome::Accepted:
            firstParked = !std::exchange(m_flushQueued, true);
            break;
        case IntakeOutcome::Filtered:
            ++m_counts.filtered;
            break;
        case IntakeOutcome::Undecodable:
            ++m_counts.undecodable;
            keepFailure(failureOf(topic, body, receivedAt, m_intake.diagnostic()));
            break;
        }
    }
    if (firstParked) {
        m_calls.post([this] { onRowsParked(); });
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
        m_counts.undecodable += frames.failures.size();
        for (UplinkFailure& failure : frames.failures) {
            if (m_diagnostics) {
                m_diagnostics->post(failure.reason + "\n");
            }
            keepFailure(std::move(failure));
        }
        if (!frames.batch.empty()) {
            m_parked.append(frames.batch);
            firstParked = !std::exchange(m_flushQueued, true);
        }
    }
    frames.batch.clear();
    frames.failures.clear();
    frames.filtered = 0;
    if (firstParked) {
        m_calls.post([this] { onRowsParked(); });
    }
}

void FrameFeed::setRecorder(std::shared_ptr<MessageTap> tap) {
    const std::lock_guard lock(m_mutex);
    m_recorder = std::move(tap);
}

void FrameFeed::addBatchObserver(BatchObserver observer) {
    m_observers.push_back(std::move(observer));
}

void FrameFeed::keepFailure(UplinkFailure failure) {
    if (m_failures.size() == kMaxFailures) {
        m_failures.pop_front();
    }
    m_failures.push_back(std::move(failure));
}

// Rows arriving within the interval after the last insertion wait for the rest of it, so a
// stream costs the view one insertion per interval rather than one per few rows.
void FrameFeed::onRowsParked() {
    const auto since = std::chrono::steady_clock::now() - m_lastFlush;
    if (since >= m_interval) {
        flush();
    } else if (!m_batchTimer.isActive()) {
        m_batchTimer.start(std::chrono::ceil<std::chrono::milliseconds>(m_interval - since));
    }
}

void FrameFeed::flush() {
    m_batchTimer.stop();
    {
        const std::lock_guard lock(m_mutex);
        std::swap(m_parked, m_taken);
        m_flushQueued = false;
    }
    m_lastFlush = std::chrono::steady_clock::now();
    m_interval = m_taken.rows.size() >= kFloodRows ? kFloodInterval : kBatchInterval;
    if (m_taken.empty()) {
        return;
    }
    const std::int64_t first = m_model.appendBatch(m_taken);
    for (const BatchObserver& observer : m_observers) {
        observer(m_taken, first);
    }
    m_taken.clear();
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
    m_parked.clear();
}

} // namespace ambrel
