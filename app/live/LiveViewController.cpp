/*
 * Keeps a table usable while rows stream into its model. The model's signals around an insertion
 * decide whether the view scrolls to the new rows, and the pause and follow actions are kept in
 * step with the setters of the same purpose, whichever side changes first. A timer polls the
 * feed's counts for the status bar, and the same poll refreshes the failure window while it is
 * visible and its count is out of date.
 */
#include "app/live/LiveViewController.h"

#include "app/StreamStatusBar.h"
#include "app/live/FailureLogWindow.h"
#include "frames/TeskModel.h"
#include "live/FrameFeed.h"

#include <QAction>
#include <QItemSelectionModel>
#include <QLocale>
#include <QScrollBar>
#include <QTableView>

namespace ambrel {

LiveViewController::LiveViewController(QTableView* table, TeskModel& model, FrameFeed& feed,
                                       StreamStatusBar* status, QAction* pause, QAction* follow,
                                       QWidget* owner)
    : m_table(table), m_model(model), m_feed(feed), m_status(status), m_pause(pause),
      m_follow(follow), m_owner(owner) {
    // Set before toggled is connected, so the initial state does not run setFollowing during
    // construction.
    m_follow->setChecked(m_following);
    connect(m_pause, &QAction::toggled, this, &LiveViewController::setPaused);
    connect(m_follow, &QAction::toggled, this, &LiveViewController::setFollowing);
    connect(&m_model, &TeskModel::rowsAboutToBeInserted, this,
            &LiveViewController::onRowsAboutToBeInserted);
    connect(&m_model, &TeskModel::rowsInserted, this, &LiveViewController::onRowsInserted);
    connect(m_status, &StreamStatusBar::failuresRequested, this,
            &LiveViewController::showFailureLog);
    connect(&m_model, &TeskModel::sortingChanged, this, &LiveViewController::showSorting);
    m_statusTimer.setInterval(kStatusInterval);
    connect(&m_statusTimer, &QTimer::timeout, this, &LiveViewController::updateStatus);
    m_statusTimer.start();
}

// Defined here, where FailureLogWindow is a complete type, as the unique_ptr needs to delete it;
// the header only declares it.
LiveViewController::~LiveViewController() = default;

// A large table sorts on a worker while the window goes on: the table says it is busy.
void LiveViewController::showSorting(bool sorting) {
    if (sorting) {
        m_table->viewport()->setCursor(Qt::BusyCursor);
        m_status->showNote(
            QStringLiteral("正在排序 %1 行…").arg(QLocale().toString(m_model.RowCount())));
    } else {
        m_table->viewport()->unsetCursor();
        // Only the sorting note is taken down; another note shown meanwhile stays. The prefix must
        // match the text set above.
        if (m_status->note().startsWith(QStringLiteral("正在排序"))) {
            m_status->showNote(QString());
        }
    }
}

// Following holds only when the view was at its bottom before the rows came in.
void LiveViewController::onRowsAboutToBeInserted() {
    const QScrollBar* bar = m_table->verticalScrollBar();
    m_wasAtBottom = bar->value() >= bar->maximum();
}

// Every new frame leaves no row selected and no current row.
void LiveViewController::onRowsInserted() {
    m_table->selectionModel()->clear();
    if (m_following && m_wasAtBottom) {
        m_table->scrollToBottom();
    }
}

void LiveViewController::setPaused(bool paused) {
    // Called with true while the action is unchecked, this checks it, and the nested call made by
    // toggled finds the two equal and holds the model. Returning afterwards keeps that work from
    // being done twice.
    if (m_pause->isChecked() != paused) {
        m_pause->setChecked(paused); // comes back here through toggled
        return;
    }
    m_model.setHeld(paused);
    updateStatus();
}

void LiveViewController::setFollowing(bool following) {
    m_following = following;
    // Emits toggled only on a real change, so the nested call it may cause goes no deeper.
    m_follow->setChecked(following);
    if (following) {
        // Needed to resume following: onRowsInserted scrolls only a view that was already at its
        // bottom.
        m_table->scrollToBottom();
    }
}

void LiveViewController::showFailureLog() {
    if (!m_failureLog) {
        m_failureLog = std::make_unique<FailureLogWindow>(m_owner);
    }
    // The count is taken before the list: a failure recorded between the two calls leaves the
    // count behind, and the next updateStatus fetches the list again.
    m_failuresShown = m_feed.counts().undecodable;
    m_failureLog->showFailures(m_feed.recentFailures());
    m_failureLog->show();
    m_failureLog->raise();
    m_failureLog->activateWindow();
}

void LiveViewController::clear() {
    m_feed.clearRecord();
    updateStatus();
}

// A few times a second, never per frame.
void LiveViewController::updateStatus() {
    const FeedCounts counts = m_feed.counts();
    m_status->showSnapshot({m_model.RowCount(), m_model.heldCount(), m_model.isHeld(), counts},
                           ReceiveRate::Clock::now());
    // Compared with != because clearing can lower the count. A hidden window is skipped, as
    // showFailureLog reloads the list when it is opened again.
    if (m_failureLog && m_failureLog->isVisible() && counts.undecodable != m_failuresShown) {
        m_failuresShown = counts.undecodable;
        m_failureLog->showFailures(m_feed.recentFailures());
    }
}

} // namespace ambrel
