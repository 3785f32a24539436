#include "frames/FrameFeed.h"

#include <chrono>
#include <utility>

namespace ambrel {

FrameFeed::FrameFeed(TeskModel& model, const DeviceFilter& filter, std::FILE* diagnostics,
                     QObject* parent)
    : QObject(parent), m_model(model),
      m_diagnostics(diagnostics != nullptr ? std::make_unique<DiagnosticsWriter>(diagnostics)
                                           : nullptr),
      m_intake(filter) {}

void FrameFeed::handleUplink(std::string_view body) {
    const auto now = std::chrono::system_clock::now();
    handleUplink(body,
                 std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count());
}

void FrameFeed::handleUplink(std::string_view body, std::int64_t receivedAt) {
    IntakeOutcome outcome;
    bool firstParked = false;
    {
        // The row is built straight into the parked batch; the UI thread only takes this lock
        // to swap the batch out.
        const std::lock_guard lock(m_mutex);
        outcome = m_intake.handleUplink(body, receivedAt, m_parked);
        firstParked = outcome == IntakeOutcome::Accepted && !std::exchange(m_flushQueued, true);
    }
    if (firstParked) {
        m_calls.post([this] { flush(); });
    }
    if (outcome == IntakeOutcome::Undecodable && m_diagnostics) {
        m_diagnostics->post(m_intake.diagnostic());
    }
}

void FrameFeed::flush() {
    {
        const std::lock_guard lock(m_mutex);
        std::swap(m_parked, m_taken);
        m_flushQueued = false;
    }
    m_model.appendBatch(m_taken);
}

} // namespace ambrel
