/*
 * Collects link figures from feed batches, sent downlinks and decoded frames whether or not a
 * window shows them. showWindow() makes the window on first use and starts the timer; refresh()
 * stops the timer once the window is hidden, so only another showWindow() starts it again.
 */
#include "app/StatisticsController.h"

#include "app/DownlinkController.h"
#include "app/LinkStatisticsWindow.h"
#include "codecs/CodecWorker.h"
#include "live/FrameFeed.h"

namespace ambrel {

StatisticsController::StatisticsController(FrameFeed& feed, QWidget* owner) : m_owner(owner) {
    feed.addBatchObserver([this](const FrameBatch& batch, std::int64_t) { addBatch(batch); });
    m_refreshTimer.setInterval(kRefreshInterval);
    connect(&m_refreshTimer, &QTimer::timeout, this, &StatisticsController::refresh);
}

// Defined here because deleting the window through its unique_ptr needs the full type, which the
// header only declares.
StatisticsController::~StatisticsController() = default;

// Rows reach the table at its end in arrival order, whatever its sort.
void StatisticsController::addBatch(const FrameBatch& batch) {
    for (std::size_t i = 0; i < batch.rows.size(); ++i) {
        const Tesk& row = batch.rows[i];
        // The texts and radio data lie beside the rows in the batch, matched by the same index.
        const TeskTexts texts = batch.texts(i);
        m_statistics.add({texts.devEui, texts.gatewayId, row.Time, row.FCnt, row.hasGateway,
                          row.Rssi, row.LoRaSNR, row.Frequency, batch.radio[i]});
    }
}

void StatisticsController::addDownlink(const SentDownlink& downlink) {
    m_statistics.addDownlink(downlink.devEui, downlink.sf, downlink.payloadBytes);
}

void StatisticsController::addDecoded(const std::vector<DecodedFrame>& frames) {
    for (const DecodedFrame& frame : frames) {
        m_decoded.add(frame.devEui, frame.received, frame.numbers);
    }
}

void StatisticsController::showWindow() {
    if (!m_window) {
        m_window = std::make_unique<LinkStatisticsWindow>(m_statistics, m_decoded, m_owner);
    }
    // Refreshed before it is shown, so a reopened window need not wait up to 500 ms for current
    // figures.
    m_window->refresh();
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
    m_refreshTimer.start();
}

void StatisticsController::clear() {
    m_statistics.clear();
    m_decoded.clear();
    // Lets an open window show the emptied figures at once.
    refresh();
}

// Twice a second at most: a chart of thousands of points is not redrawn faster.
void StatisticsController::refresh() {
    if (!m_window || !m_window->isVisible()) {
        m_refreshTimer.stop();
        return;
    }
    m_window->refresh();
}

} // namespace ambrel
