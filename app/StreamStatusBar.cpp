#include "app/StreamStatusBar.h"

#include <QAction>
#include <QLabel>
#include <QLocale>
#include <QToolButton>

namespace ambrel {

void ReceiveRate::add(Clock::time_point at, std::uint64_t received) {
    if (!m_samples.empty() && received < m_samples.back().received) {
        m_samples.clear(); // the counts were cleared
    }
    m_samples.push_back({at, received});
    while (m_samples.size() > 2 && at - m_samples[1].at >= kWindow) {
        m_samples.pop_front();
    }
}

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

StreamStatusBar::StreamStatusBar(QAction* pause, QWidget* parent) : QStatusBar(parent) {
    setObjectName(QStringLiteral("statusBar"));
    m_recordingLabel = addLabel("recording");
    m_recordingLabel->hide();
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

    auto* pauseButton = new QToolButton;
    pauseButton->setObjectName(QStringLiteral("pauseButton"));
    pauseButton->setDefaultAction(pause);
    pauseButton->setFocusPolicy(Qt::NoFocus);
    addPermanentWidget(pauseButton);

    showLink(QStringLiteral("未连接"));
    showSnapshot({}, ReceiveRate::Clock::now());
}

QLabel* StreamStatusBar::addLabel(const char* name) {
    auto* label = new QLabel;
    label->setObjectName(QString::fromLatin1(name));
    addPermanentWidget(label);
    return label;
}

void StreamStatusBar::showRecording(const QString& name, std::uint64_t bytes) {
    m_recordingLabel->setVisible(!name.isEmpty());
    if (!name.isEmpty()) {
        m_recordingLabel->setText(
            QStringLiteral("● 记录到 %1 (%2)")
                .arg(name, QLocale().formattedDataSize(static_cast<qint64>(bytes))));
    }
}

void StreamStatusBar::showLink(const QString& state) {
    m_linkLabel->setText(state);
}

void StreamStatusBar::showSnapshot(const StreamSnapshot& snapshot,
                                   ReceiveRate::Clock::time_point at) {
    const QLocale locale;
    const auto count = [&locale](auto n) { return locale.toString(static_cast<qulonglong>(n)); };
    m_rate.add(at, snapshot.counts.received);
    m_rowsLabel->setText(QStringLiteral("表格 %1 行").arg(count(snapshot.rows)));
    m_receivedLabel->setText(QStringLiteral("已接收 %1").arg(count(snapshot.counts.received)));
    m_filteredLabel->setText(QStringLiteral("已过滤 %1").arg(count(snapshot.counts.filtered)));
    m_failuresButton->setText(
        QStringLiteral("解析失败 %1").arg(count(snapshot.counts.undecodable)));
    m_waitingLabel->setText(QStringLiteral("等待显示 %1").arg(count(snapshot.waiting)));
    m_waitingLabel->setVisible(snapshot.paused || snapshot.waiting > 0);
    m_rateLabel->setText(
        QStringLiteral("%1 帧/秒").arg(locale.toString(m_rate.perSecond(), 'f', 0)));
}

} // namespace ambrel
