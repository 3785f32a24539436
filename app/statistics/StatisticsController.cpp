#include "app/statistics/StatisticsController.h"

#include "app/downlink/DownlinkController.h"
#include "app/statistics/LinkStatisticsWindow.h"
#include "codecs/CodecWorker.h"
#include "live/FrameFeed.h"

#include <utility>

namespace ambrel {

StatisticsController::StatisticsController(FrameFeed& feed, QWidget* owner) : m_owner(owner) {
    connect(&feed, &FrameFeed::batchAdded, this, &StatisticsController::addBatch,
            Qt::DirectConnection);
    m_refreshTimer.setInterval(kRefreshInterval);
    connect(&m_refreshTimer, &QTimer::timeout, this, &StatisticsController::refresh);
}

StatisticsController::~StatisticsController() {
    m_handBack.sever(); // no copy is handed over from here on
}

// Rows reach the table at its end in arrival order, whatever its sort.
void StatisticsController::addBatch(const FrameBatch& batch) {
    for (std::size_t i = 0; i < batch.rows.size(); ++i) {
        const Tesk& row = batch.rows[i];
        const TeskTexts texts = batch.texts(i);
        m_worker.add({texts.devEui, texts.gatewayId, row.Time, row.FCnt, row.hasGateway, row.Rssi,
                      row.LoRaSNR, row.Frequency, batch.radio[i]});
    }
    m_worker.submit();
}

void StatisticsController::addDownlink(const SentDownlink& downlink) {
    m_worker.addDownlink(downlink.devEui, downlink.sf, downlink.payloadBytes);
    m_worker.submit();
}

void StatisticsController::addDecoded(const std::vector<DecodedFrame>& frames) {
    for (const DecodedFrame& frame : frames) {
        m_decoded.add(frame.devEui, frame.received, frame.numbers);
    }
}

void StatisticsController::showWindow() {
    if (!m_window) {
        m_window = std::make_unique<LinkStatisticsWindow>(m_shown, m_decoded, m_owner);
        connect(m_window.get(), &LinkStatisticsWindow::chartedDeviceChanged, this,
                &StatisticsController::askForCopy);
    }
    askForCopy();
    m_window->refresh();
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
    m_refreshTimer.start();
}

void StatisticsController::clear() {
    m_worker.clear();
    ++m_clears;
    m_shown = LinkStatistics();
    m_decoded.clear();
    refresh();
}

// Twice a second at most: a chart of thousands of points is not redrawn faster.
void StatisticsController::refresh() {
    if (!m_window || !m_window->isVisible()) {
        m_refreshTimer.stop();
        return;
    }
    askForCopy(); // the window is brought up to date, decoded values too, when it comes
}

// One copy on its way at a time; it brings whatever came in before it was asked for.
void StatisticsController::askForCopy() {
    if (std::exchange(m_copyAsked, true)) {
        return;
    }
    const auto done = [back = m_handBack.handle(),
                       clears = m_clears](std::shared_ptr<LinkStatistics> copy) {
        back.post([copy, clears](StatisticsController& controller) {
            controller.showCopy(*copy, clears);
        });
    };
    const std::string charted = m_window ? m_window->chartedDevice().toStdString() : std::string();
    m_copyAsked = m_worker.requestCopy(charted, done);
}

void StatisticsController::showCopy(LinkStatistics& copy, std::uint64_t clears) {
    m_copyAsked = false;
    if (clears != m_clears) {
        askForCopy(); // it may hold frames from before "清空数据"
        return;
    }
    m_shown = std::move(copy);
    if (m_window) {
        m_window->statisticsReplaced();
    }
}

} // namespace ambrel
