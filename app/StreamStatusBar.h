#pragma once

#include "live/FrameFeed.h"

#include <QStatusBar>
#include <chrono>
#include <deque>
#include <functional>

class QAction;
class QLabel;
class QTimer;
class QProgressBar;
class QToolButton;

namespace ambrel {

// What the status bar shows of the stream at one moment.
struct StreamSnapshot {
    int rows = 0;    // shown in the table
    int waiting = 0; // held while the view is paused
    bool paused = false;
    FeedCounts counts;
};

// Frames per second over the last few seconds, from the running count of received frames.
class ReceiveRate {
public:
    static constexpr std::chrono::seconds kWindow{3};
    using Clock = std::chrono::steady_clock;

    void add(Clock::time_point at, std::uint64_t received);
    double perSecond() const;

private:
    struct Sample {
        Clock::time_point at;
        std::uint64_t received;
    };
    std::deque<Sample> m_samples;
};

// A size for people: "512 字节", "21.4 KB", "3.2 MB".
QString byteSizeText(std::uint64_t bytes);

// The window's status bar: the link, the table's rows, what the feed received, hid and could
// not decode, what waits while paused, the receive rate, the file being recorded, the file
// whose rows are shown, the progress of a long file task, and short notes that fade. None of
// it takes keyboard focus.
class StreamStatusBar : public QStatusBar {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kNoteTime{8000};

    StreamStatusBar(QAction* pause, QWidget* parent = nullptr);

    void showSnapshot(const StreamSnapshot& snapshot, ReceiveRate::Clock::time_point at);
    void showLink(const QString& state);
    // The message format of a connection that reads a network server's; none when empty.
    void showFeed(const QString& text);
    // The capture file being written and its size; none when `name` is empty.
    void showRecording(const QString& name, std::uint64_t bytes);
    // The file whose rows the table shows; none when `name` is empty.
    void showSource(const QString& name);
    // A long task's progress with a cancel button; hideTask() ends it.
    void showTask(const QString& text, int percent, std::function<void()> cancel);
    void hideTask();
    // A note that fades after kNoteTime; also told to the accessibility interface.
    void showNote(const QString& text);
    // The note shown; empty once it faded.
    QString note() const;
    // How payload decoding keeps up; none when it does.
    void showCodecState(const QString& state);
    // The verdicts of the test plan that runs ("测试:通过 41 · 失败 2 · 进行中 3"); none when
    // empty. A click opens the plan's window.
    void showPlanSummary(const QString& summary, bool failed);

signals:
    void failuresRequested();
    void planRequested();

private:
    QLabel* addLabel(const char* name);

    ReceiveRate m_rate;
    QLabel* m_noteLabel;
    QTimer* m_noteTimer;
    QToolButton* m_pauseButton = nullptr;
    QLabel* m_taskLabel = nullptr;
    QProgressBar* m_taskProgress = nullptr;
    QToolButton* m_taskCancel = nullptr;
    std::function<void()> m_cancelTask;
    QLabel* m_sourceLabel = nullptr;
    QLabel* m_codecLabel = nullptr;
    QToolButton* m_planButton = nullptr;
    QLabel* m_recordingLabel = nullptr;
    QLabel* m_linkLabel = nullptr;
    QLabel* m_feedLabel = nullptr;
    QLabel* m_rowsLabel = nullptr;
    QLabel* m_receivedLabel = nullptr;
    QLabel* m_filteredLabel = nullptr;
    QToolButton* m_failuresButton = nullptr;
    QLabel* m_waitingLabel = nullptr;
    QLabel* m_rateLabel = nullptr;
};

} // namespace ambrel
