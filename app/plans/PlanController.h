#pragma once

#include "app/FilePicker.h"
#include "core/FutureSynchronizer.h"
#include "core/HandBack.h"
#include "core/Result.h"
#include "frames/TableSnapshot.h"
#include "plans/Checks.h"
#include "plans/DownlinkSchedule.h"
#include "plans/Plan.h"
#include "plans/Verdict.h"

#include <QFuture>
#include <QObject>
#include <QThreadPool>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

class QWidget;

namespace ambrel {

class BrokerConnection;
class FrameFeed;
class PlanRunner;
class DownlinkSchedule;
class PlanWindow;
class StreamStatusBar;
struct DecodedFrame;
struct FrameBatch;

// 工具 → 测试计划…: a plan opened from its file, run on every frame that reaches the table
// (live or from a file) while it runs, judged on a worker of its own; its verdicts shown in
// the plan's window and summed up in the status bar, at most a second old; and its report.
// 清空数据 starts the run again.
class PlanController : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kRefreshInterval{500};
    // How long after the last keystroke the edited plan is checked.
    static constexpr std::chrono::milliseconds kCheckDelay{400};

    PlanController(FrameFeed& feed, const BrokerConnection& broker, StreamStatusBar* statusBar,
                   QWidget* owner);
    ~PlanController() override;

    void showWindow();
    // Reads the plan off the UI thread and takes it: the future's result, once back on the UI
    // thread, is false, with a box saying why, when the plan cannot be read (or a run goes on).
    QFuture<bool> openPlan(const QString& path);
    // The editor's text changed: checked off the UI thread a moment after the typing stops,
    // and taken as the plan when it is one.
    void planEdited(const QString& text);
    // 保存 / 另存为…: the editor's text to the plan's file, replacing it only once written.
    QFuture<bool> savePlan(const QString& path);
    // 新建计划…: a plan proposed from the rows of the main table, of `devices` only unless it is
    // empty, into the editor, unsaved.
    QFuture<bool> proposePlan(const TableSnapshot& rows, std::vector<std::string> devices);
    // Whether the editor holds text the plan's file does not.
    bool isModified() const { return m_planText != m_savedText; }
    bool hasPlan() const { return m_plan != nullptr; }
    void start();
    void stop();
    // Writes the report of the verdicts as they stand, off the UI thread.
    void exportReport(const QString& path);
    // After 清空数据.
    void clear();
    void addDecoded(const std::vector<DecodedFrame>& frames);
    // What became of a downlink the plan asked for with downlinkDue.
    void addDownlink(const std::string& devEui, ambrel::DownlinkOutcome outcome);
    void setFilePickers(FilePicker open, FilePicker save);

    bool isRunning() const { return m_running; }
    // With the texts of every device while the window is shown; else the counts alone.
    const PlanVerdicts& verdicts() const { return m_verdicts; }
    PlanWindow* window() const { return m_window.get(); }

signals:
    // The user asked to see this frame (by arrival number) in the table.
    void frameChosen(std::int64_t index);
    // A downlink of the plan is due (live runs only); addDownlink() hears what became of it.
    void downlinkDue(const ambrel::DueDownlink& downlink);
    // A report was written (or failed: the text says why).
    void reportWritten(const QString& note);
    // 新建计划… was clicked: the window answers with the rows to propose from.
    void proposeRequested();

private:
    void addBatch(const FrameBatch& batch, std::int64_t firstIndex);
    void sendDue(std::vector<DueDownlink> due);
    void refresh();
    VerdictDetail wantedDetail() const;
    void askForVerdicts();
    void showVerdicts(PlanVerdicts verdicts, std::uint64_t run);
    void startReport(const QString& path, PlanVerdicts verdicts);
    void chooseAndOpen();
    bool takePlan(const QString& path, Result<Plan> plan);
    void adoptPlan(Plan plan);
    void checkEdited();
    void chooseAndSave(bool askForName);
    void showText(const QString& text);
    void chooseAndExport();
    void onReportWritten(const Status& written, const QString& path);
    QString elapsedText() const;
    WallSeconds now() const;

    FrameFeed& m_feed;
    const BrokerConnection& m_broker;
    StreamStatusBar* m_statusBar;
    QWidget* m_owner;
    FilePicker m_openPicker = systemFilePicker();
    FilePicker m_savePicker = systemSavePicker();
    std::shared_ptr<const Plan> m_plan;
    QString m_planFile;
    QString m_planText;              // the editor's
    QString m_savedText;             // the file's, as last read or written
    QTimer m_checkTimer;             // a check of the edited text, once the typing stops
    std::uint64_t m_checks = 0;      // a check overtaken by a later edit is dropped
    bool m_textValid = true;         // the editor's text is the plan taken
    bool m_startWhenChecked = false; // 开始 was clicked while a check was due
    std::unique_ptr<PlanRunner> m_runner;
    // Due downlinks from the runner's thread back to this one; goes before the runner.
    HandBack<PlanController> m_handBack{this};
    std::int64_t m_newestIndex = 0; // of the frames handed to the runner
    bool m_running = false;
    bool m_live = false;     // connected during the run: time passes for it, it ends by itself
    std::uint64_t m_run = 0; // verdicts asked for before a restart are stale
    bool m_verdictsAsked = false;
    std::chrono::steady_clock::time_point m_started;
    PlanVerdicts m_verdicts;
    QString m_source;
    std::unique_ptr<PlanWindow> m_window;
    QTimer m_refreshTimer;
    QThreadPool m_pool;        // reads plan files and writes reports, one at a time
    FutureSynchronizer m_work; // cancelled and waited for before the pool goes
};

} // namespace ambrel
