#pragma once

#include "core/HandBack.h"
#include "stats/DecodedSeries.h"
#include "stats/LinkStatistics.h"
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
struct FrameBatch;
struct DecodedFrame;
struct SentDownlink;

// Link statistics (视图 → 链路统计): the figures per device and gateway, kept on a worker from
// each batch of rows that reaches the table, and the window that shows a copy of them, brought
// up to date at most twice a second while it is open.
class StatisticsController : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kRefreshInterval{500};

    StatisticsController(FrameFeed& feed, QWidget* owner);
    ~StatisticsController() override;

    void showWindow();
    // A downlink published from the send area.
    void addDownlink(const SentDownlink& downlink);
    // Values a payload codec decoded.
    void addDecoded(const std::vector<DecodedFrame>& frames);
    const DecodedSeries& decoded() const { return m_decoded; }
    // After "清空数据".
    void clear();
    // The copy shown, as of the last refresh.
    const LinkStatistics& statistics() const { return m_shown; }

private:
    void addBatch(const FrameBatch& batch);
    void refresh();
    void askForCopy();
    void showCopy(LinkStatistics& copy, std::uint64_t clears);

    QWidget* m_owner;
    StatisticsWorker m_worker;
    LinkStatistics m_shown; // the window holds on to it
    bool m_copyAsked = false;
    std::uint64_t m_clears = 0; // a copy asked for before the last clear() is stale
    DecodedSeries m_decoded;
    std::unique_ptr<LinkStatisticsWindow> m_window; // made when first asked for
    QTimer m_refreshTimer;
    HandBack<StatisticsController> m_handBack{this};
};

} // namespace ambrel
