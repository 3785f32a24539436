#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <memory>

class QAction;
class QTableView;
class QWidget;

namespace ambrel {

class FailureLogWindow;
class FrameFeed;
class StreamStatusBar;
class TeskModel;

// The table while frames flow: holding it still (暂停显示), keeping the newest row in sight
// (跟随最新), clearing the selection as rows arrive, the stream's counts in the status bar and
// the window of uplinks that did not decode.
class LiveViewController : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kStatusInterval{500};

    LiveViewController(QTableView* table, TeskModel& model, FrameFeed& feed,
                       StreamStatusBar* status, QAction* pause, QAction* follow, QWidget* owner);
    ~LiveViewController() override;

    void setPaused(bool paused);
    void setFollowing(bool following);
    void showFailureLog();
    // After "清空数据": the counts start again.
    void clear();
    // Brings the status bar up to date now.
    void updateStatus();

private:
    void onRowsAboutToBeInserted();
    void showSorting(bool sorting);
    void onRowsInserted();

    QTableView* m_table;
    TeskModel& m_model;
    FrameFeed& m_feed;
    StreamStatusBar* m_status;
    QAction* m_pause;
    QAction* m_follow;
    QWidget* m_owner;
    std::unique_ptr<FailureLogWindow> m_failureLog; // made when first asked for
    std::uint64_t m_failuresShown = 0;
    bool m_following = true;
    bool m_wasAtBottom = true; // before the rows being inserted
    QTimer m_statusTimer;
};

} // namespace ambrel
