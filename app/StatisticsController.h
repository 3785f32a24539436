#pragma once

#include "stats/DecodedSeries.h"
#include "stats/LinkStatistics.h"

#include <QObject>
#include <QTimer>
#include <chrono>
#include <memory>
#include <vector>

class QWidget;

namespace ambrel {

class FrameFeed;
class LinkStatisticsWindow;
struct FrameBatch;
struct DecodedFrame;
struct SentDownlink;

// Link statistics (视图 → 链路统计): the figures per device and gateway, kept as each batch of
// rows reaches the table, and the window that shows them, redrawn at most twice a second.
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
    const LinkStatistics& statistics() const { return m_statistics; }

private:
    void addBatch(const FrameBatch& batch);
    void refresh();

    QWidget* m_owner;
    LinkStatistics m_statistics;
    DecodedSeries m_decoded;
    std::unique_ptr<LinkStatisticsWindow> m_window; // made when first asked for
    QTimer m_refreshTimer;
};

} // namespace ambrel
