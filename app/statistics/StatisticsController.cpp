#include "app/statistics/StatisticsController.h"

#include "app/downlink/DownlinkController.h"
#include "app/statistics/LinkStatisticsWindow.h"
#include "app/statistics/StatisticsPages.h"
#include "codecs/CodecWorker.h"
#include "live/FrameFeed.h"

#include <utility>

namespace ambrel {

StatisticsController::StatisticsController(FrameFeed& feed, QWidget* owner)
    : m_owner(owner), m_pages(std::make_shared<StatisticsPages>()) {
    connect(&feed, &FrameFeed::batchAdded, this, &StatisticsController::addBatch,
            Qt::DirectConnection);
    m_refreshTimer.setInterval(kRefreshInterval);
    connect(&m_refreshTimer, &QTimer::timeout, this, &StatisticsController::refresh);
}

StatisticsController::~StatisticsController() {
    m_handBack.sever(); // no page is handed over from here on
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
    if (m_window) {
        m_window->decodedChanged();
    }
}

void StatisticsController::showWindow() {
    if (!m_window) {
        m_window = std::make_unique<LinkStatisticsWindow>(m_decoded, m_owner);
        connect(m_window.get(), &LinkStatisticsWindow::pageWanted, this,
                &StatisticsController::askForPage);
        connect(m_window.get(), &LinkStatisticsWindow::csvWanted, this,
                &StatisticsController::makeCsv);
    }
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
    askForPage();
    m_refreshTimer.start();
}

void StatisticsController::clear() {
    m_worker.clear();
    ++m_clears;
    m_decoded.clear();
    if (m_window) {
        m_window->clear();
        askForPage();
    }
}

// Twice a second at most: a chart of thousands of points is not redrawn faster.
void StatisticsController::refresh() {
    if (!m_window || !m_window->isVisible()) {
        m_refreshTimer.stop();
        return;
    }
    askForPage();
}

// One page on its way at a time; what is wanted meanwhile is asked for when it comes.
void StatisticsController::askForPage() {
    if (!m_window) {
        return;
    }
    if (m_pageAsked) {
        m_pageAgain = true;
        return;
    }
    m_pageAgain = false;
    m_pageAsked = m_worker.ask([pages = m_pages, request = m_window->pageRequest(),
                                back = m_handBack.handle(),
                                clears = m_clears](const LinkStatistics& statistics) {
        StatisticsPage page = pages->pageFor(statistics, request, std::chrono::steady_clock::now());
        back.post([page = std::move(page), clears](StatisticsController& controller) mutable {
            controller.showPage(page, clears);
        });
    });
}

void StatisticsController::showPage(StatisticsPage& page, std::uint64_t clears) {
    m_pageAsked = false;
    if (clears == m_clears && m_window) {
        m_window->showPage(std::move(page));
    }
    if (clears != m_clears || m_pageAgain) {
        askForPage(); // it may hold frames from before "清空数据"
    }
}

// Made on the worker from the figures there, in the order the table shows; written by the
// window's file worker.
void StatisticsController::makeCsv(LinkKind kind, const QString& path) {
    m_worker.ask([pages = m_pages, kind, path,
                  back = m_handBack.handle()](const LinkStatistics& statistics) {
        const bool devices = kind == LinkKind::Devices;
        auto csv = std::make_shared<const std::string>(devices ? pages->deviceCsv(statistics)
                                                               : pages->gatewayCsv(statistics));
        const std::size_t rows =
            devices ? statistics.devices().size() : statistics.gateways().size();
        back.post([kind, path, csv, rows](StatisticsController& controller) {
            if (controller.m_window) {
                controller.m_window->writeCsv(kind, path, csv, rows);
            }
        });
    });
}

} // namespace ambrel
