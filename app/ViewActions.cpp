/*
 * Turns model and feed changes into what the user watches. Rows inserted into the model pass
 * through countRows into m_statistics, which the link window draws, while a timer calls
 * updateStatus to copy the feed's counters into the status bar and refresh whichever of the two
 * extra windows is visible. Pausing and following go through checkable actions, so the check mark
 * and the state change together. buildMenus has to run before buildStatusBar, which takes
 * m_pauseAction, and the status bar must exist before a link signal arrives, because those
 * handlers use it directly.
 */
#include "app/FailureLogWindow.h"
#include "app/LinkStatisticsWindow.h"
#include "app/StreamStatusBar.h"
#include "app/TeskMainWindow.h"

#include <QAction>
#include <QItemSelectionModel>
#include <QMenuBar>
#include <QMessageBox>
#include <QScrollBar>
#include <QTableView>

namespace ambrel {

// The menu bar, the status bar and what they drive: the 文件 menu (its actions are in
// CaptureActions.cpp), pausing the table, following the newest row, the link statistics, the
// list of uplinks that did not decode, and the version. None of it changes the form.

namespace {
constexpr std::chrono::milliseconds kStatusInterval{250};
} // namespace

void TeskMainWindow::buildMenus() {
    QMenu* file = menuBar()->addMenu(QStringLiteral("文件(&F)"));
    QAction* open = file->addAction(QStringLiteral("打开记录…"));
    open->setObjectName(QStringLiteral("openCaptureAction"));
    open->setShortcut(QKeySequence::Open);
    QObject::connect(open, &QAction::triggered, this, &TeskMainWindow::openCapture);
    m_recordAction = file->addAction(QStringLiteral("记录到文件…"));
    m_recordAction->setObjectName(QStringLiteral("recordAction"));
    m_recordAction->setCheckable(true);
    // triggered is not emitted by setChecked, so code can change this check mark without entering
    // setRecording; the pause and follow actions use toggled, which reports both clicks and
    // setChecked.
    QObject::connect(m_recordAction, &QAction::triggered, this, &TeskMainWindow::setRecording);
    QAction* exportAction = file->addAction(QStringLiteral("导出表格…"));
    exportAction->setObjectName(QStringLiteral("exportAction"));
    QObject::connect(exportAction, &QAction::triggered, this, &TeskMainWindow::exportTable);
    file->addSeparator();
    QAction* quit = file->addAction(QStringLiteral("退出"));
    quit->setObjectName(QStringLiteral("quitAction"));
    quit->setShortcut(QKeySequence::Quit);
    QObject::connect(quit, &QAction::triggered, this, &QWidget::close);

    QMenu* view = menuBar()->addMenu(QStringLiteral("视图(&V)"));
    m_pauseAction = view->addAction(QStringLiteral("暂停显示"));
    m_pauseAction->setObjectName(QStringLiteral("pauseAction"));
    m_pauseAction->setCheckable(true);
    m_pauseAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
    QObject::connect(m_pauseAction, &QAction::toggled, this, &TeskMainWindow::setPaused);

    m_followAction = view->addAction(QStringLiteral("跟随最新"));
    m_followAction->setObjectName(QStringLiteral("followAction"));
    m_followAction->setCheckable(true);
    // Set before the connection below, so giving the action its initial state does not run
    // setFollowing and scroll the table.
    m_followAction->setChecked(m_following);
    QObject::connect(m_followAction, &QAction::toggled, this, &TeskMainWindow::setFollowing);

    view->addSeparator();
    QAction* linkStatistics = view->addAction(QStringLiteral("链路统计"));
    linkStatistics->setObjectName(QStringLiteral("linkStatisticsAction"));
    QObject::connect(linkStatistics, &QAction::triggered, this,
                     &TeskMainWindow::showLinkStatistics);
    m_failureLogAction = view->addAction(QStringLiteral("解析失败记录"));
    m_failureLogAction->setObjectName(QStringLiteral("failureLogAction"));
    QObject::connect(m_failureLogAction, &QAction::triggered, this,
                     &TeskMainWindow::showFailureLog);

    QMenu* help = menuBar()->addMenu(QStringLiteral("帮助(&H)"));
    QAction* about = help->addAction(QStringLiteral("关于 Ambrel"));
    about->setObjectName(QStringLiteral("aboutAction"));
    QObject::connect(about, &QAction::triggered, this, [this] {
        QMessageBox::about(
            this, QStringLiteral("关于 Ambrel"),
            QStringLiteral("Ambrel %1\n\n通过 MQTT 代理查看 LoRa 上行数据并发送下行数据。")
                .arg(QStringLiteral(AMBREL_VERSION)));
    });
}

void TeskMainWindow::buildStatusBar() {
    m_statusBar = new StreamStatusBar(m_pauseAction);
    setStatusBar(m_statusBar);
    QObject::connect(m_statusBar, &StreamStatusBar::failuresRequested, this,
                     &TeskMainWindow::showFailureLog);
    m_statusTimer.setInterval(kStatusInterval);
    QObject::connect(&m_statusTimer, &QTimer::timeout, this, &TeskMainWindow::updateStatus);
    // The first timeout comes from the event loop, one interval after this; by then m_connection
    // and m_model must exist, since updateStatus reads both.
    m_statusTimer.start();
}

void TeskMainWindow::bindLiveView() {
    // Following holds only when the view was at its bottom before the rows came in.
    QObject::connect(m_model, &TeskModel::rowsAboutToBeInserted, this, [this] {
        // Measured before the insertion because the new rows can raise the maximum: at value 40 of
        // 40 the view is at its bottom, but with the maximum grown to 45 the same position would
        // no longer pass. When all rows fit, value and maximum are equal and this also counts as
        // the bottom.
        const QScrollBar* bar = m_tableView->verticalScrollBar();
        m_wasAtBottom = bar->value() >= bar->maximum();
    });
    QObject::connect(m_model, &TeskModel::rowsInserted, this,
                     [this](const QModelIndex&, int first, int last) {
                         // Counted whether or not the view follows; only the scrolling depends on
                         // m_following and m_wasAtBottom.
                         countRows(first, last);
                         if (m_following && m_wasAtBottom) {
                             m_tableView->scrollToBottom();
                         }
                     });
    // The statistics are accumulated from insertions, so a reset, which invalidates the rows they
    // came from, starts them over.
    QObject::connect(m_model, &TeskModel::modelReset, this, [this] { m_statistics.clear(); });

    BrokerConnection* connection = m_connection.get();
    // The returned closure holds its own copy of the pointer, not the text, so state must outlive
    // the connection; the string literals passed below do.
    const auto showLink = [this](const char* state) {
        return [this, state] { m_statusBar->showLink(QString::fromUtf8(state)); };
    };
    QObject::connect(connection, &BrokerConnection::connected, this, showLink("已连接"));
    QObject::connect(connection, &BrokerConnection::failed, this, showLink("未连接"));
    QObject::connect(connection, &BrokerConnection::tlsFailed, this, showLink("未连接"));
    QObject::connect(connection, &BrokerConnection::linkChanged, this, [this](bool up) {
        m_statusBar->showLink(up ? QStringLiteral("已连接")
                                 : QStringLiteral("连接已断开,正在重连…"));
    });
}

void TeskMainWindow::setPaused(bool paused) {
    // Called from code with a new value, this only flips the action; toggled then calls back with
    // the two equal and the lines below run once. A click arrives with the action already flipped.
    if (m_pauseAction->isChecked() != paused) {
        m_pauseAction->setChecked(paused); // comes back here through toggled
        return;
    }
    m_model->setHeld(paused);
    // Shows the change at once instead of at the next tick.
    updateStatus();
}

void TeskMainWindow::setFollowing(bool following) {
    m_following = following;
    // When the action already has this value, setChecked emits nothing, which ends the recursion
    // through toggled.
    m_followAction->setChecked(following);
    if (following) {
        m_tableView->scrollToBottom();
    }
}

void TeskMainWindow::showFailureLog() {
    if (m_failureLog == nullptr) {
        m_failureLog = new FailureLogWindow(this);
    }
    // The count is read before the list: a failure arriving between the two calls leaves the count
    // behind, so the next tick refills the list instead of missing it.
    m_failuresShown = m_connection->feed().counts().undecodable;
    m_failureLog->showFailures(m_connection->feed().recentFailures());
    m_failureLog->show();
    m_failureLog->raise();
    m_failureLog->activateWindow();
}

// Rows reach the table at its end in arrival order, whatever its sort.
void TeskMainWindow::countRows(int first, int last) {
    // Both ends are inclusive, as in rowsInserted: 10 to 12 adds three records.
    for (int row = first; row <= last; ++row) {
        const Tesk& record = m_model->record(row);
        m_statistics.add({m_model->devEui(row), m_model->gatewayId(row), record.Time, record.FCnt,
                          record.hasGateway, record.Rssi, record.LoRaSNR});
    }
}

void TeskMainWindow::showLinkStatistics() {
    if (m_linkWindow == nullptr) {
        m_linkWindow = new LinkStatisticsWindow(m_statistics, this);
    }
    // Needed on each opening, because updateStatus skips the window while it is hidden.
    m_linkWindow->refresh();
    m_linkWindow->show();
    m_linkWindow->raise();
    m_linkWindow->activateWindow();
}

// A few times a second, never per frame.
void TeskMainWindow::updateStatus() {
    // One copy serves both the status bar and the failure comparison below, so they agree within a
    // tick.
    const FeedCounts counts = m_connection->feed().counts();
    m_statusBar->showSnapshot(
        {m_model->RowCount(), m_model->heldCount(), m_model->isHeld(), counts},
        ReceiveRate::Clock::now());
    m_statusBar->showRecording(m_recordingName,
                               m_recorder ? m_recorder->fileBytes() : std::uint64_t{0});
    checkRecording();
    // Twice a second at most: a chart of thousands of points is not redrawn faster.
    if (m_linkWindow != nullptr && m_linkWindow->isVisible() && ++m_statusTicks % 2 == 0) {
        // The tick counter is incremented last in the condition, so it advances only while the
        // window is visible; every second pass gets here, which on the timer alone is 2 × 250 ms =
        // 500 ms.
        m_linkWindow->refresh();
    }
    // The list is refilled only when the count has moved: with 7 shown, another 7 leaves it alone
    // and 9 replaces it once. Testing for inequality also catches a count that went down.
    if (m_failureLog != nullptr && m_failureLog->isVisible() &&
        counts.undecodable != m_failuresShown) {
        m_failuresShown = counts.undecodable;
        m_failureLog->showFailures(m_connection->feed().recentFailures());
    }
}

} // namespace ambrel
