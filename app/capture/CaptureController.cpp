/*
 * Records incoming messages to a file, reads a capture file into the table and exports the table,
 * all driven by menu actions. Opening and ending a recording and writing an export run as jobs on
 * m_fileWorker, whose results come back to the controller through m_handBack; reading is left to
 * m_loader, which reports by signals. Reading and exporting share m_busy, so one excludes the
 * other, while a recording may run beside either. m_recorder is non-null while a recording is on,
 * and the feed must be given the same recorder, or none, whenever it changes.
 */
#include "app/capture/CaptureController.h"

#include "app/Boxes.h"
#include "app/StreamStatusBar.h"
#include "core/QtText.h"
#include "frames/TeskModel.h"
#include "live/CaptureLoader.h"
#include "live/FrameFeed.h"

#include <QAction>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QLocale>
#include <QTableView>
#include <algorithm>

namespace ambrel {
namespace {

// Four checks a second: the size shown stays current, and a failed write is noticed about a
// quarter of a second later at most while the event loop is free.
constexpr std::chrono::milliseconds kRecordingCheck{250};
// How long ending a recording may take on the file worker before it is left to finish alone.
constexpr std::chrono::seconds kFinishLimit{30};

QString fileNameOf(const QString& path) {
    return QFileInfo(path).fileName();
}

QString count(std::uint64_t n) {
    // The cast picks one overload of toString: where std::uint64_t is unsigned long, the call
    // would otherwise be ambiguous.
    return QLocale().toString(static_cast<qulonglong>(n));
}

// ",12 行无法解析,3 帧被终端过滤隐藏", or nothing; and where the times of bare bodies came from.
QString notReadText(const CaptureLoadResult& result) {
    // Each clause brings its own leading comma, so the caller can append the result straight after
    // a count or a name, and an empty result leaves no stray punctuation.
    QString text;
    if (result.gatewayTimes > 0) {
        text += QStringLiteral(",%1 帧的时间取自网关记录的 time").arg(count(result.gatewayTimes));
    }
    if (result.readTimes > 0) {
        text += QStringLiteral(",%1 帧没有接收时间,用读入的时间").arg(count(result.readTimes));
    }
    if (result.unreadable > 0) {
        text += QStringLiteral(",%1 行无法解析").arg(count(result.unreadable));
    }
    if (result.filtered > 0) {
        text += QStringLiteral(",%1 帧被终端过滤隐藏").arg(count(result.filtered));
    }
    return text;
}

int percentOf(std::uint64_t done, std::uint64_t total) {
    // Rounds down and stays within 0 to 100: 199 of 200 gives 99, 210 of 200 gives 100 instead of
    // 105, and a total of 0 gives 0 rather than a division by zero.
    return total > 0 ? static_cast<int>(std::min<std::uint64_t>(100, done * 100 / total)) : 0;
}

} // namespace

CaptureController::CaptureController(TeskModel& model, FrameFeed& feed, const DeviceFilter& filter,
                                     QTableView* table, StreamStatusBar* status, Actions actions,
                                     QWidget* owner)
    : m_model(model), m_feed(feed), m_table(table), m_status(status), m_actions(actions),
      m_owner(owner), m_openPicker(systemFilePicker()), m_savePicker(systemSavePicker()),
      m_appendPicker(systemAppendPicker()),
      m_openRecorder([](const std::string& path) { return CaptureRecorder::open(path); }),
      m_connected([] { return false; }), m_loader(std::make_unique<CaptureLoader>(feed, filter)) {
    // Connected to triggered, not toggled: setChecked emits toggled alone, so the ticks set by the
    // code below don't come back as calls to setRecording.
    connect(m_actions.record, &QAction::triggered, this, &CaptureController::setRecording);
    connect(m_actions.open, &QAction::triggered, this, &CaptureController::openCapture);
    connect(m_actions.exportTable, &QAction::triggered, this, &CaptureController::exportTable);
    connect(m_loader.get(), &CaptureLoader::progressed, this,
            [this](std::uint64_t done, std::uint64_t size) {
                m_status->showTask(QStringLiteral("正在读入记录…"), percentOf(done, size),
                                   [this] { m_loader->cancel(); });
            });
    connect(m_loader.get(), &CaptureLoader::finished, this, &CaptureController::onCaptureLoaded);
    m_recordingTimer.setInterval(kRecordingCheck);
    connect(&m_recordingTimer, &QTimer::timeout, this, &CaptureController::checkRecording);
}

CaptureController::~CaptureController() {
    // Severed first, so that a job ending during the close has no controller to report to. The
    // export is cancelled before the worker is closed, which lets it stop early.
    m_handBack.sever();
    m_exportCancel.cancel();
    if (m_recorder) {
        m_feed.setRecorder(nullptr);
        m_recorder->finish(std::chrono::milliseconds(0));
    }
    m_fileWorker.close();
}

// Called with the state the click has just given the menu entry. Stopping hands over to
// stopRecording; starting asks for a file and goes on in onRecorderOpened once the worker has
// opened it.
void CaptureController::setRecording(bool recording) {
    if (!recording) {
        if (m_recorder) {
            stopRecording(false);
        }
        m_actions.record->setChecked(false);
        return;
    }
    if (m_recorder) {
        return;
    }
    const QString path = m_appendPicker(m_owner, QStringLiteral("记录到文件"),
                                        QStringLiteral("JSON Lines 文件 (*.jsonl);;所有文件 (*)"));
    // The click has already ticked the entry. It is unticked until a recorder exists, so a
    // cancelled picker or a failed open leaves it showing that nothing is recorded.
    m_actions.record->setChecked(false);
    if (path.isEmpty()) {
        return;
    }
    // Opening may wait for a slow disk: on the worker, the menu entry off meanwhile.
    m_actions.record->setEnabled(false);
    // The job takes copies of the path and the opener, so the worker reads no member that the UI
    // thread could replace meanwhile.
    m_handBack.run(
        m_fileWorker, [path, open = m_openRecorder] { return open(path.toStdString()); },
        [path](CaptureController& controller, Result<std::shared_ptr<CaptureRecorder>> opened) {
            controller.onRecorderOpened(path, std::move(opened));
        });
}

void CaptureController::onRecorderOpened(const QString& path,
                                         Result<std::shared_ptr<CaptureRecorder>> opened) {
    // Enabled again before the result is looked at, since a failed open must leave the user able
    // to try another file.
    m_actions.record->setEnabled(true);
    if (!opened) {
        showErrorBox(m_owner, QStringLiteral("记录到文件失败:") + fromUtf8(opened.error().message));
        return;
    }
    m_recorder = std::move(opened).value();
    m_recordingName = fileNameOf(path);
    m_feed.setRecorder(m_recorder);
    m_actions.record->setChecked(true);
    m_recordingTimer.start();
    // Shows the name and size now instead of after the first timer interval.
    checkRecording();
}

// Returns at once: the recorder writes and syncs what it holds on the file worker, and a note
// says where it went once it is done.
void CaptureController::stopRecording(bool quietly) {
    // The feed lets go of the recorder before the finishing job is queued, so no new messages are
    // handed to a recorder that is ending.
    m_feed.setRecorder(nullptr);
    m_recordingTimer.stop();
    m_status->showRecording({}, 0);
    m_actions.record->setChecked(false);
    // Moving the recorder out makes isRecording() false at once, so a new recording can be started
    // while the old one is still being finished. The job and its result keep the old recorder
    // alive until the note has read its path and message count.
    std::shared_ptr<CaptureRecorder> recorder = std::move(m_recorder);
    m_recorder.reset();
    m_handBack.run(
        m_fileWorker,
        [recorder] {
            recorder->finish(kFinishLimit);
            return recorder;
        },
        [quietly](CaptureController& controller, const std::shared_ptr<CaptureRecorder>& done) {
            // A quiet stop leaves out the box because checkRecording shows its own; the closing
            // note appears either way.
            if (const std::optional<Error> failure = done->failure(); failure && !quietly) {
                showErrorBox(controller.m_owner,
                             QStringLiteral("记录到文件失败:") + fromUtf8(failure->message));
            }
            controller.m_status->showNote(
                QStringLiteral("记录已停止:%1,%2 条消息")
                    .arg(fromUtf8(done->path()), count(done->messages())));
        });
}

// From a timer: the file's size, and a recording whose writes failed ends with one box.
void CaptureController::checkRecording() {
    if (!m_recorder) {
        return;
    }
    m_status->showRecording(m_recordingName, m_recorder->fileBytes());
    if (const auto failure = m_recorder->failure(); failure) {
        // Count and path are read before stopRecording, which empties m_recorder. That call also
        // stops the timer, so the box below can't be followed by a second one for the same
        // failure.
        const std::uint64_t messages = m_recorder->messages();
        const QString path = fromUtf8(m_recorder->path());
        stopRecording(true);
        // A file deleted or replaced took what was recorded with it: nothing stays at the path.
        const QString kept =
            failure->is(ErrorKind::NotFound)
                ? QStringLiteral("\n已记录的 %1 条消息随原文件一起不在了,%2 中没有它们。")
                      .arg(count(messages), path)
                : QStringLiteral("\n已记录的 %1 条消息保留在 %2 中。").arg(count(messages), path);
        showErrorBox(m_owner,
                     QStringLiteral("记录到文件失败:") + fromUtf8(failure->message) + kept);
    }
}

void CaptureController::flushRecording() {
    if (m_recorder) {
        m_recorder->flush();
    }
}

// Unlike stopRecording, this waits on the calling thread and shows nothing. A timer tick that
// comes later finds no recorder and returns.
void CaptureController::finishRecording(std::chrono::milliseconds limit) {
    if (!m_recorder) {
        return;
    }
    m_feed.setRecorder(nullptr);
    m_recorder->finish(limit);
    m_recorder.reset();
}

// Covers opening and exporting together: both entries go off while either runs, and the shared
// progress display is hidden when it ends. The record entry is left alone.
void CaptureController::setBusy(bool busy) {
    m_busy = busy;
    m_actions.open->setEnabled(!busy);
    m_actions.exportTable->setEnabled(!busy);
    if (!busy) {
        m_status->hideTask();
    }
}

// Rows of a file join a table that holds other rows only when the user says so.
bool CaptureController::askBeforeOpening(const QString& path) {
    // Parked rows count as well as visible ones: with 0 rows in the table and 5 held, the user is
    // still asked, about 5 rows. An empty table is asked about too while connected, since live
    // rows may join those of the file.
    if (m_model.RowCount() + m_model.heldCount() == 0 && !m_connected()) {
        return true;
    }
    const int answer = askChoice(
        m_owner, QStringLiteral("打开记录"),
        QStringLiteral("表格中已有 %1 行%2。%3 中的帧要添加到表格,还是先清空表格?")
            .arg(count(static_cast<std::uint64_t>(m_model.RowCount() + m_model.heldCount())),
                 m_connected() ? QStringLiteral(",且实时数据仍在接收") : QString(),
                 fileNameOf(path)),
        {QStringLiteral("添加到表格"), QStringLiteral("先清空表格")});
    // Answer 0 adds to the table, 1 asks for it to be emptied before the loader is started, and a
    // negative answer makes openCapture give up with the table untouched.
    if (answer == 1) {
        emit cleanRequested();
    }
    return answer >= 0;
}

void CaptureController::openCapture() {
    if (m_busy) {
        return;
    }
    const QString path =
        m_openPicker(m_owner, QStringLiteral("打开记录"),
                     QStringLiteral("所有文件 (*);;JSON Lines 文件 (*.jsonl *.ndjson *.txt)"));
    if (path.isEmpty() || !askBeforeOpening(path)) {
        return;
    }
    // Busy is set after a successful start: if the loader refuses, no finished signal can be
    // counted on to clear it.
    if (!m_loader->start(path.toStdString())) {
        return;
    }
    setBusy(true);
    m_status->showTask(QStringLiteral("正在读入记录…"), 0, [this] { m_loader->cancel(); });
}

// The rows still parked reach the table on the next turns of the event loop, a batch a turn.
void CaptureController::onCaptureLoaded(const CaptureLoadResult& result) {
    setBusy(false);
    const QString name = fileNameOf(fromUtf8(result.path));
    const CaptureReadSummary& summary = result.summary;
    // Tested before the outcome, because a cancelled or failed read may still have put rows of
    // this file into the table.
    if (result.rows > 0) {
        m_status->showSource(name);
    }
    // A cancel arrives as an error too, so it is sorted out before the general failure; otherwise
    // the user's own choice would open an error box.
    if (!result.status && result.status.error().is(ErrorKind::Cancelled)) {
        m_status->showNote(
            QStringLiteral("已取消读入 %1:已读入 %2 帧").arg(name, count(result.rows)));
        return;
    }
    if (!result.status) {
        showErrorBox(m_owner,
                     QStringLiteral("打开记录失败:") + fromUtf8(result.status.error().message) +
                         QStringLiteral("\n已读入的 %1 帧保留在表格中。").arg(count(result.rows)));
        return;
    }
    if (summary.lines == 0) {
        showNoticeBox(m_owner, QStringLiteral("打开记录"),
                      QStringLiteral("%1 中没有任何行。").arg(name));
        return;
    }
    if (summary.tornLine != 0) {
        showNoticeBox(m_owner, QStringLiteral("打开记录"),
                      QStringLiteral("最后一行(第 %1 行)不完整,已略过;读入 %2 帧%3。")
                          .arg(summary.tornLine)
                          .arg(count(result.rows), notReadText(result)));
        return;
    }
    m_status->showNote(
        QStringLiteral("已读入 %1 帧:%2%3").arg(count(result.rows), name, notReadText(result)));
}

// Empty for all rows, the selected ones when the user asks for only those, none when the user
// cancels.
std::optional<std::vector<int>> CaptureController::exportScope() {
    std::vector<int> rows;
    for (const QModelIndex& index : m_table->selectionModel()->selectedRows()) {
        rows.push_back(index.row());
    }
    // The selection lists rows in the order they were selected; sorting puts them in table order
    // for the export. Selecting rows 7, 2, 5 gives 2, 5, 7.
    std::sort(rows.begin(), rows.end());
    // With nothing selected, or everything, both answers would mean the same rows, so no question
    // is asked.
    if (rows.empty() || rows.size() == static_cast<std::size_t>(m_model.RowCount())) {
        return std::vector<int>();
    }
    switch (askChoice(
        m_owner, QStringLiteral("导出表格"),
        QStringLiteral("导出所选的 %1 行,还是全部 %2 行?").arg(rows.size()).arg(m_model.RowCount()),
        {QStringLiteral("所选行"), QStringLiteral("全部")})) {
    case 0:
        return rows;
    case 1:
        return std::vector<int>();
    default:
        return std::nullopt;
    }
}

// The rows as they are when the file is chosen: what arrives, a sort or 清空数据 meanwhile
// changes nothing in the file.
void CaptureController::exportTable() {
    if (m_busy) {
        return;
    }
    const std::optional<std::vector<int>> scope = exportScope();
    if (!scope) {
        return;
    }
    const QString path =
        m_savePicker(m_owner, QStringLiteral("导出表格"),
                     QStringLiteral("CSV 文件 (*.csv);;JSON Lines 文件 (*.jsonl)"));
    if (path.isEmpty()) {
        return;
    }
    // The snapshot is taken on the UI thread, where the model lives, and shared as const, so the
    // worker reads it without locking and the job copies a pointer rather than the rows.
    auto rows = std::make_shared<const TableSnapshot>(m_model.snapshot(*scope));
    // A fresh one for each export, because the last may have been cancelled. It must be replaced
    // before the button and the job take their copies.
    m_exportCancel = Cancellation();
    setBusy(true);
    m_status->showTask(QStringLiteral("正在导出…"), 0,
                       [cancel = m_exportCancel] { cancel.cancel(); });
    const std::string file = path.toStdString();
    ExtraMembersMaker extra = exportFormatFor(file) == ExportFormat::JsonLines && m_exportMembers
                                  ? m_exportMembers()
                                  : ExtraMembersMaker();
    m_handBack.run(
        m_fileWorker,
        [back = m_handBack.handle(), rows, file, extra = std::move(extra),
         cancel = m_exportCancel] {
            // Runs on the worker, so it leaves the widgets alone and posts the percentage to the
            // UI thread. It goes through the handle instead of this, which the controller's
            // destructor can sever.
            const auto progress = [&](std::size_t done, std::size_t total) {
                back.post([percent = percentOf(done, total), cancel](CaptureController& c) {
                    c.m_status->showTask(QStringLiteral("正在导出…"), percent,
                                         [cancel] { cancel.cancel(); });
                });
            };
            // Qualified because the plain name would find the member function of the same name,
            // which takes no arguments.
            return ambrel::exportTable(*rows, exportFormatFor(file), file, cancel, progress, extra);
        },
        [path, size = rows->size()](CaptureController& controller, const Status& exported) {
            controller.onExported(path, size, exported);
        });
}

// Back on the UI thread. Busy is cleared first, whatever the outcome, so the menu entries return
// after a failure or a cancel as well.
void CaptureController::onExported(const QString& path, std::size_t rows, const Status& exported) {
    setBusy(false);
    if (exported) {
        m_status->showNote(QStringLiteral("已导出 %1 行到 %2").arg(count(rows), path));
    } else if (exported.error().is(ErrorKind::Cancelled)) {
        m_status->showNote(QStringLiteral("已取消导出"));
    } else {
        showErrorBox(m_owner, QStringLiteral("导出表格失败:") + fromUtf8(exported.error().message));
    }
}

} // namespace ambrel
