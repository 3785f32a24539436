/*
 * Turns stream snapshots and single show calls into the texts of a row of status widgets. The
 * constructor makes the widgets in the order they stand and ends with an empty snapshot, so the
 * counters have a text before any frame arrives. Each showSnapshot() also feeds the received count
 * into the rate, which therefore moves only as often as snapshots come. Clicks leave as signals,
 * as a toggle of the pause action or through the current task's cancel callback.
 */
#include "app/StreamStatusBar.h"

#include "app/PlainText.h"

#include <QAction>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QTimer>
#include <QToolButton>
#include <array>

namespace ambrel {

void ReceiveRate::add(Clock::time_point at, std::uint64_t received) {
    // A falling count would make the unsigned subtraction in perSecond() wrap round to an enormous
    // rate.
    if (!m_samples.empty() && received < m_samples.back().received) {
        m_samples.clear(); // the counts were cleared
    }
    m_samples.push_back({at, received});
    // Drops the front while the sample after it still covers the window. With samples at 0, 1, 2,
    // 3 and 4 s, adding the last removes the one at 0 s, since the one at 1 s is already 3 s old.
    // Two samples are kept even when they lie further apart than the window, so sparse calls still
    // give a rate.
    while (m_samples.size() > 2 && at - m_samples[1].at >= kWindow) {
        m_samples.pop_front();
    }
}

// The slope between the oldest and newest sample: 1200 frames at 10 s and 1500 at 13 s give 300 /
// 3 = 100. One sample, or two taken at the same instant, give 0 instead of a division by zero.
double ReceiveRate::perSecond() const {
    if (m_samples.size() < 2) {
        return 0;
    }
    const std::chrono::duration<double> span = m_samples.back().at - m_samples.front().at;
    if (span.count() <= 0) {
        return 0;
    }
    return static_cast<double>(m_samples.back().received - m_samples.front().received) /
           span.count();
}

QString byteSizeText(std::uint64_t bytes) {
    if (bytes < 1024) {
        return QStringLiteral("%1 字节").arg(bytes);
    }
    static constexpr std::array<const char*, 4> kUnits{"KB", "MB", "GB", "TB"};
    double size = static_cast<double>(bytes) / 1024;
    std::size_t unit = 0;
    // Divides until the number is below 1024: 3355443 bytes become 3276.8 KB, then 3.2 MB. The
    // second condition keeps the index inside the table, so larger sizes stay in TB.
    while (size >= 1024 && unit + 1 < kUnits.size()) {
        size /= 1024;
        ++unit;
    }
    return QStringLiteral("%1 %2").arg(size, 0, 'f', 1).arg(QLatin1String(kUnits[unit]));
}

StreamStatusBar::StreamStatusBar(QAction* pause, QWidget* parent)
    : QStatusBar(parent), m_noteLabel(plainLabel()), m_noteTimer(new QTimer(this)) {
    setObjectName(QStringLiteral("statusBar"));
    m_noteLabel->setObjectName(QStringLiteral("statusNote"));
    m_noteLabel->setTextInteractionFlags(Qt::NoTextInteraction);
    // The stretch gives the note the room the permanent widgets leave over.
    addWidget(m_noteLabel, 1);
    m_noteTimer->setSingleShot(true);
    connect(m_noteTimer, &QTimer::timeout, m_noteLabel, &QLabel::clear);
    m_taskLabel = addLabel("taskText");
    m_taskProgress = new QProgressBar;
    m_taskProgress->setObjectName(QStringLiteral("taskProgress"));
    m_taskProgress->setRange(0, 100);
    m_taskProgress->setMaximumWidth(160);
    addPermanentWidget(m_taskProgress);
    m_taskCancel = new QToolButton;
    m_taskCancel->setObjectName(QStringLiteral("taskCancel"));
    m_taskCancel->setText(QStringLiteral("取消"));
    m_taskCancel->setFocusPolicy(Qt::NoFocus);
    connect(m_taskCancel, &QToolButton::clicked, this, [this] {
        // hideTask() empties the callback, and calling an empty std::function throws.
        if (m_cancelTask) {
            m_cancelTask();
        }
    });
    addPermanentWidget(m_taskCancel);
    hideTask();

    m_sourceLabel = addLabel("source");
    m_sourceLabel->hide();
    m_codecLabel = addLabel("codecState");
    m_codecLabel->hide();
    m_planButton = new QToolButton;
    m_planButton->setObjectName(QStringLiteral("planSummary"));
    m_planButton->setAutoRaise(true);
    m_planButton->setFocusPolicy(Qt::NoFocus);
    m_planButton->setToolTip(QStringLiteral("查看测试计划"));
    m_planButton->hide();
    connect(m_planButton, &QToolButton::clicked, this, &StreamStatusBar::planRequested);
    addPermanentWidget(m_planButton);
    m_recordingLabel = addLabel("recording");
    m_recordingLabel->hide();
    m_feedLabel = addLabel("feedFormat");
    m_feedLabel->hide();
    m_linkLabel = addLabel("linkState");
    m_rowsLabel = addLabel("rowCount");
    m_receivedLabel = addLabel("receivedCount");
    m_filteredLabel = addLabel("filteredCount");

    m_failuresButton = new QToolButton;
    m_failuresButton->setObjectName(QStringLiteral("failureCount"));
    m_failuresButton->setAutoRaise(true);
    m_failuresButton->setFocusPolicy(Qt::NoFocus);
    m_failuresButton->setToolTip(QStringLiteral("查看解析失败记录"));
    connect(m_failuresButton, &QToolButton::clicked, this, &StreamStatusBar::failuresRequested);
    addPermanentWidget(m_failuresButton);

    m_waitingLabel = addLabel("waitingCount");
    m_rateLabel = addLabel("receiveRate");

    // Its own text rather than the action's: it says what a click does.
    m_pauseButton = new QToolButton;
    m_pauseButton->setObjectName(QStringLiteral("pauseButton"));
    m_pauseButton->setCheckable(true);
    m_pauseButton->setFocusPolicy(Qt::NoFocus);
    // Read once, so a later change of the action's tooltip does not reach the button.
    m_pauseButton->setToolTip(pause->toolTip());
    // clicked comes from the user and not from setChecked(), so showSnapshot() can set the
    // button's state without toggling the action again.
    connect(m_pauseButton, &QToolButton::clicked, pause, &QAction::toggle);
    addPermanentWidget(m_pauseButton);

    showLink(QStringLiteral("未连接"));
    showSnapshot({}, ReceiveRate::Clock::now());
}

QLabel* StreamStatusBar::addLabel(const char* name) {
    QLabel* label = plainLabel();
    label->setObjectName(QString::fromLatin1(name));
    // Permanent widgets line up in the order they are added, so the order of the addLabel() calls
    // is the order on screen. The bar takes ownership of the label here.
    addPermanentWidget(label);
    return label;
}

void StreamStatusBar::showRecording(const QString& name, std::uint64_t bytes) {
    m_recordingLabel->setVisible(!name.isEmpty());
    if (!name.isEmpty()) {
        // Both values go into one arg() call, so a "%2" inside the file name is not replaced by
        // the size.
        m_recordingLabel->setText(
            QStringLiteral("● 记录到 %1 (%2)").arg(name, byteSizeText(bytes)));
    }
}

void StreamStatusBar::showSource(const QString& name) {
    m_sourceLabel->setVisible(!name.isEmpty());
    m_sourceLabel->setText(QStringLiteral("文件:%1").arg(name));
}

// Each call replaces the text, the percentage and the callback together, so a caller reporting
// progress has to pass the callback every time. The progress bar ignores a percentage outside 0 to
// 100.
void StreamStatusBar::showTask(const QString& text, int percent, std::function<void()> cancel) {
    m_cancelTask = std::move(cancel);
    m_taskLabel->setText(text);
    m_taskProgress->setValue(percent);
    m_taskLabel->show();
    m_taskProgress->show();
    m_taskCancel->show();
}

void StreamStatusBar::hideTask() {
    m_cancelTask = nullptr;
    m_taskLabel->hide();
    m_taskProgress->hide();
    m_taskCancel->hide();
}

// A label rather than a painted message: a screen reader is told its text.
void StreamStatusBar::showNote(const QString& text) {
    m_noteLabel->setText(text);
    // Starting a running timer restarts it, so a note that replaces another gets the full time.
    m_noteTimer->start(kNoteTime);
}

QString StreamStatusBar::note() const {
    return m_noteLabel->text();
}

void StreamStatusBar::showCodecState(const QString& state) {
    m_codecLabel->setVisible(!state.isEmpty());
    m_codecLabel->setText(state);
}

void StreamStatusBar::showPlanSummary(const QString& summary, bool failed) {
    m_planButton->setVisible(!summary.isEmpty());
    m_planButton->setText(summary);
    m_planButton->setAccessibleName(summary);
    // The empty sheet takes away the red of an earlier failure.
    m_planButton->setStyleSheet(failed ? QStringLiteral("color: #c62828; font-weight: bold")
                                       : QString());
}

void StreamStatusBar::showLink(const QString& state) {
    m_linkLabel->setText(state);
}

void StreamStatusBar::showFeed(const QString& text) {
    m_feedLabel->setText(text);
    m_feedLabel->setVisible(!text.isEmpty());
}

void StreamStatusBar::showSnapshot(const StreamSnapshot& snapshot,
                                   ReceiveRate::Clock::time_point at) {
    const QLocale locale;
    // The counts differ in type, and one cast picks a single toString() overload; it expects them
    // not to be negative.
    const auto count = [&locale](auto n) { return locale.toString(static_cast<qulonglong>(n)); };
    m_rate.add(at, snapshot.counts.received);
    m_rowsLabel->setText(QStringLiteral("表格 %1 行").arg(count(snapshot.rows)));
    m_receivedLabel->setText(QStringLiteral("已接收 %1").arg(count(snapshot.counts.received)));
    m_filteredLabel->setText(QStringLiteral("已过滤 %1").arg(count(snapshot.counts.filtered)));
    m_failuresButton->setText(
        QStringLiteral("解析失败 %1").arg(count(snapshot.counts.undecodable)));
    m_waitingLabel->setText(QStringLiteral("等待显示 %1").arg(count(snapshot.waiting)));
    // Shown at 0 while paused, and after resuming until the held rows are gone.
    m_waitingLabel->setVisible(snapshot.paused || snapshot.waiting > 0);
    m_rateLabel->setText(
        QStringLiteral("%1 帧/秒").arg(locale.toString(m_rate.perSecond(), 'f', 0)));
    m_pauseButton->setChecked(snapshot.paused);
    m_pauseButton->setText(snapshot.paused ? QStringLiteral("继续显示")
                                           : QStringLiteral("暂停显示"));
}

} // namespace ambrel
