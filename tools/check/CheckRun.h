#pragma once

#include "codecs/CodecRules.h"
#include "codecs/CodecWorker.h"
#include "core/Cancellation.h"
#include "core/FutureSynchronizer.h"
#include "core/HandBack.h"
#include "plans/PlanDownlinks.h"
#include "plans/PlanRunner.h"
#include "plans/RunFigures.h"
#include "reports/Report.h"
#include "tools/check/CheckOptions.h"
#include "tools/check/LiveReceiver.h"
#include "tools/check/ProgressLine.h"

#include <QObject>
#include <QThreadPool>
#include <QTimer>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class QSocketNotifier;

namespace ambrel {

// One run of ambrel-check: a plan judged on a capture, or live on the broker for a while, by
// the engine the window uses (PlanRunner). Everything waits on futures and signals: a capture is
// read on a thread of the run's own, codecs decode and encode on theirs, the broker's messages
// arrive on the client's, and this object, on the main thread, answers what comes. SIGINT or
// SIGTERM (read from `interrupts`, a signal descriptor) ends the run within a second, whatever is
// queued. finished() gives the exit status once, after the reports are written.
class CheckRun : public QObject {
    Q_OBJECT

public:
    enum ExitStatus { kPassed = 0, kFailed = 1, kCouldNotRun = 2 };
    // Capture lines that cannot be read, past which the run cannot be judged: a share of the
    // lines read (a torn last line, as a crash leaves it, does not count).
    static constexpr double kMaxUnreadableShare = 0.01;
    // How many of them are named (with their line numbers); the rest are counted.
    static constexpr std::size_t kNamedUnreadable = 5;

    CheckRun(CheckOptions options, int interrupts);
    ~CheckRun() override;

    void start();

signals:
    void finished(int status);

private:
    Status prepare();
    void startCapture();
    void captureRead(const Status& read);
    void readPassword();
    void startLive(const std::string& password);
    void liveConnected(const Status& connected);
    void takeArrived();
    void linkChanged(bool up);
    void tick();
    void endLive();
    void sendDue(std::vector<DueDownlink> due);
    void sendEncoded(const DueDownlink& due, const EncodedForPlan& encoded);
    // Hands the frames to the judge and, when a rule matches them, to the codecs.
    void judge(const FrameBatch& batch);
    // Every decode handed on, then the run ends at `end` and its verdicts are reported.
    void finishRun(WallSeconds end);
    void conclude(PlanVerdicts verdicts);
    void report(const PlanVerdicts& verdicts, const std::optional<BaselineComparison>& comparison);
    void interrupt();
    void stop(int status, const std::string& reason);
    std::chrono::seconds elapsed() const;

    CheckOptions m_options;
    std::shared_ptr<const Plan> m_plan;
    std::optional<CodecRules> m_rules; // none: no codec rules file
    ProgressLine m_progress;
    ReportInfo m_info;
    // Shared with the codecs' results handler, which may outlive a moment of the run's going.
    std::shared_ptr<PlanRunner> m_runner;
    std::unique_ptr<CodecWorker> m_codecs; // goes before the runner
    // Due and encoded downlinks from the runner's and the codecs' threads; goes before both.
    HandBack<CheckRun> m_handBack{this};
    std::unique_ptr<LiveReceiver> m_receiver;
    std::shared_ptr<CaptureRecorder> m_recorder;
    QSocketNotifier* m_interrupts; // a child
    QTimer m_tick;
    QTimer m_deadline;
    Cancellation m_cancel;
    std::chrono::steady_clock::time_point m_started;
    std::int64_t m_index = 0; // arrival numbers handed to the judge
    WallSeconds m_newest{};   // of the frames judged
    bool m_interrupted = false;
    bool m_ending = false;
    bool m_progressAsked = false;
    // Of a capture: what could not be read.
    std::mutex m_unreadableMutex;
    std::vector<std::string> m_unreadable; // the first few, with their line numbers
    std::uint64_t m_unreadableCount = 0;   // lines that held no message
    std::uint64_t m_undecodableCount = 0;  // messages that were no uplink
    std::uint64_t m_lines = 0;
    // Of a live run: when the connection was lost, and for how long in all.
    std::optional<std::chrono::steady_clock::time_point> m_lostSince;
    std::chrono::seconds m_offline{0};
    int m_outages = 0;
    FrameBatch m_arrived;
    QThreadPool m_pool;        // reads the capture, connects, waits for the codecs
    FutureSynchronizer m_work; // before the pool goes
};

} // namespace ambrel
