#pragma once

#include "app/statistics/LinkTable.h"
#include "core/HandBack.h"
#include "stats/DecodedSeries.h"
#include "stats/StatisticsWorker.h"

#include <QObject>
#include <QTimer>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

class QWidget;

namespace ambrel {

class FrameFeed;
class LinkStatisticsWindow;
class StatisticsPages;
struct FrameBatch;
struct DecodedFrame;
struct SentDownlink;
struct StatisticsPage;

// Link statistics (视图 → 链路统计): the figures per device and gateway, kept on a worker from
// each batch of rows that reaches the table, and the window that shows them, a page at a time:
// the rows in view, sorted on the worker, brought up to date at most twice a second while it
// is open. What the UI thread holds of them never grows with the devices.
class StatisticsController : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kRefreshInterval{500};

    StatisticsController(FrameFeed& feed, QWidget* owner);
    ~StatisticsController() override;

    void showWindow();
    LinkStatisticsWindow* window() const { return m_window.get(); }
    // A downlink published from the send area.
    void addDownlink(const SentDownlink& downlink);
    // Values a payload codec decoded.
    void addDecoded(const std::vector<DecodedFrame>& frames);
    const DecodedSeries& decoded() const { return m_decoded; }
    // After "清空数据".
    void clear();

private:
    void addBatch(const FrameBatch& batch);
    void refresh();
    void askForPage();
    void showPage(StatisticsPage& page, std::uint64_t clears);
    void makeCsv(LinkKind kind, const QString& path);

    QWidget* m_owner;
    StatisticsWorker m_worker;
    // The window's side on the worker (the tables' orders); used there only.
    std::shared_ptr<StatisticsPages> m_pages;
    bool m_pageAsked = false;
    bool m_pageAgain = false;   // another page was wanted while one was on its way
    std::uint64_t m_clears = 0; // a page asked for before the last clear() is stale
    DecodedSeries m_decoded;
    std::unique_ptr<LinkStatisticsWindow> m_window; // made when first asked for
    QTimer m_refreshTimer;
    HandBack<StatisticsController> m_handBack{this};
};

} // namespace ambrel
