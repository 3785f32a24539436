/*
 * Moves frames between the window and files: live messages into a recording, a saved capture into
 * the table, and table rows out to an export. Starting a recording, opening and exporting ask for
 * a path before touching a file, and an empty path means the user backed out. While a recording
 * runs, the window holds the recorder and the connection's feed is given it too; checkRecording
 * ends it once its writes have failed. Reading and exporting run inside the call, behind a
 * window-modal progress dialog whose cancel button is polled from the progress callback.
 */
#include "app/StreamStatusBar.h"
#include "app/TeskMainWindow.h"
#include "capture/CaptureReader.h"
#include "capture/TableExport.h"
#include "core/QtText.h"

#include <QAction>
#include <QFileDialog>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QTableView>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>

namespace ambrel {

// The 文件 menu: recording every message to a capture file as it arrives, and exporting the
// table's rows as CSV or JSON Lines.

namespace {

// A recording appends to a file that exists, so it does not ask to replace one; an export
// replaces it after asking.
FilePicker systemSavePicker(QFileDialog::Options options = {}) {
    // `options` is captured by value because the picker is called after this function has
    // returned.
    return [options](QWidget* owner, const QString& title, const QString& filter) {
        return QFileDialog::getSaveFileName(owner, title, QString(), filter, nullptr, options);
    };
}

} // namespace

// `m_recorder` is the state: non-null means recording. In both directions it changes before the
// action's tick does, so a call back from the tick would find the state already matching and
// return at the first check.
void TeskMainWindow::setRecording(bool recording) {
    if (recording == (m_recorder != nullptr)) {
        return;
    }
    if (!recording) {
        // The feed lets go of the recorder before it is closed, so no message is handed to one
        // that is ending.
        m_connection->feed().setRecorder(nullptr);
        m_recorder.reset(); // writes and syncs what waits
        m_recordingName.clear();
        m_recordAction->setChecked(false);
        updateStatus();
        return;
    }
    const FilePicker pick =
        m_savePicker ? m_savePicker : systemSavePicker(QFileDialog::DontConfirmOverwrite);
    const QString path = pick(this, QStringLiteral("记录到文件"),
                              QStringLiteral("JSON Lines 文件 (*.jsonl);;所有文件 (*)"));
    if (path.isEmpty()) {
        // The user's click may have ticked the action already; backing out or failing to open must
        // untick it, as no recorder exists.
        m_recordAction->setChecked(false);
        return;
    }
    auto opened = CaptureRecorder::open(path.toStdString());
    if (!opened) {
        m_recordAction->setChecked(false);
        showError(QStringLiteral("记录到文件失败:") + fromUtf8(opened.error().message));
        return;
    }
    m_recorder = std::move(opened).value();
    m_recordingName = QFileInfo(path).fileName();
    m_connection->feed().setRecorder(m_recorder);
    m_recordAction->setChecked(true);
    updateStatus();
}

// The frames of a capture (or of a file of bodies) join the table as live ones do, after what
// it holds already, whether connected or not.
void TeskMainWindow::openCapture() {
    const QString path =
        m_picker(this, QStringLiteral("打开记录"),
                 QStringLiteral("JSON Lines 文件 (*.jsonl *.ndjson *.txt);;所有文件 (*)"));
    if (path.isEmpty()) {
        return;
    }
    QProgressDialog progress(QStringLiteral("正在读入记录…"), QStringLiteral("取消"), 0, 1000,
                             this);
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(500);
    FrameFeed& feed = m_connection->feed();
    const std::string fileName = QFileInfo(path).fileName().toStdString();
    // Taken once, so the unreadable lines of one file all carry the same time.
    const auto nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    CaptureReadHandlers handlers;
    // The handlers hold locals by reference and must not be kept beyond this call. A message
    // recorded without a topic gets the file's name as its topic.
    handlers.onMessage = [&](const CapturedMessage& message, std::size_t line) {
        feed.handleRecorded(message.topic.value_or(fileName), message.body, message.receivedAtMs,
                            line);
    };
    handlers.onBadLine = [&](std::string_view text, std::size_t line, const Error& error) {
        feed.reportUnreadable(
            fileName, text,
            "记录解析失败," + error.message + " (第 " + std::to_string(line) + " 行)", nowMs);
    };
    handlers.onProgress = [&](std::uint64_t done, std::uint64_t size) {
        // Setting the value of a modal progress dialog also processes events, which is how a click
        // on 取消 gets noticed during the read. The share is in thousandths: 1 of 4 done gives 250,
        // and a size of 0 gives 0 instead of dividing by it.
        feed.flush();
        progress.setValue(size > 0 ? static_cast<int>(done * 1000 / size) : 0);
        return !progress.wasCanceled();
    };
    CaptureReadSummary summary;
    const Status read = readCapture(path.toStdString(), nowMs, handlers, summary);
    // Once more, for frames handled since the last progress call.
    feed.flush();
    progress.reset();
    updateStatus();
    if (!read) {
        // Frames read before the failure are not taken back, so the text says how many stay.
        showError(QStringLiteral("打开记录失败:") + fromUtf8(read.error().message) +
                  QStringLiteral("\n已读入的 %1 帧保留在表格中。").arg(summary.messages));
    } else if (summary.tornLine != 0) {
        // `tornLine` is the number of an incomplete last line, or 0 when there was none; the rest
        // of the file was read.
        QMessageBox box(QMessageBox::Warning, QStringLiteral("打开记录"),
                        QStringLiteral("最后一行(第 %1 行)不完整,已略过;其余 %2 帧已读入。")
                            .arg(summary.tornLine)
                            .arg(summary.messages),
                        QMessageBox::Ok, this);
        box.exec();
    }
}

// From the status timer: a recording whose writes failed ends, with one box saying why.
void TeskMainWindow::checkRecording() {
    if (!m_recorder) {
        return;
    }
    if (const auto failure = m_recorder->failure(); failure) {
        // The recording ends before the box opens: the box runs an event loop in which the timer
        // can fire again, and that call then finds no recorder and returns.
        setRecording(false);
        showError(QStringLiteral("记录到文件失败:") + fromUtf8(failure->message));
    }
}

// Empty for all rows, the selected ones when the user asks for only those, none when the user
// cancels.
std::optional<std::vector<int>> TeskMainWindow::exportScope() {
    std::vector<int> rows = selectedRows();
    // With nothing selected, or 10 of 10 rows selected, there is no choice to offer, so the
    // question is skipped.
    if (rows.empty() || rows.size() == static_cast<std::size_t>(m_model->RowCount())) {
        return std::vector<int>();
    }
    QMessageBox ask(QMessageBox::Question, QStringLiteral("导出表格"),
                    QStringLiteral("导出所选的 %1 行,还是全部 %2 行?")
                        .arg(rows.size())
                        .arg(m_model->RowCount()),
                    QMessageBox::NoButton, this);
    QPushButton* selected = ask.addButton(QStringLiteral("所选行"), QMessageBox::AcceptRole);
    QPushButton* all = ask.addButton(QStringLiteral("全部"), QMessageBox::AcceptRole);
    ask.addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    ask.setDefaultButton(selected);
    ask.exec();
    if (ask.clickedButton() == all) {
        return std::vector<int>();
    }
    if (ask.clickedButton() == selected) {
        return rows;
    }
    // An empty optional means cancelled, which differs from an optional holding an empty list,
    // meaning all rows.
    return std::nullopt;
}

void TeskMainWindow::exportTable() {
    std::optional<std::vector<int>> scope = exportScope();
    if (!scope) {
        return;
    }
    std::vector<int> rows = std::move(*scope);
    const FilePicker pick = m_savePicker ? m_savePicker : systemSavePicker();
    // The export format is later told from the path's name, not from the filter picked here.
    const QString path = pick(this, QStringLiteral("导出表格"),
                              QStringLiteral("CSV 文件 (*.csv);;JSON Lines 文件 (*.jsonl)"));
    if (path.isEmpty()) {
        return;
    }
    // An empty list stands for the whole table, so the count comes from the model then. It must be
    // worked out before `rows` is moved into the export.
    const std::size_t total =
        rows.empty() ? static_cast<std::size_t>(m_model->RowCount()) : rows.size();
    QProgressDialog progress(QStringLiteral("正在导出…"), QStringLiteral("取消"), 0,
                             static_cast<int>(total), this);
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(500);
    // The table holds still while it is written out.
    const bool wasHeld = m_model->isHeld();
    // Progress updates process events, so new messages can arrive in the middle of an export. The
    // former state is put back afterwards, so a table the user had already held stays held.
    m_model->setHeld(true);
    // Qualified because the member function of the same name would hide the free one.
    const Status exported =
        ambrel::exportTable(*m_model, std::move(rows), exportFormatFor(path.toStdString()),
                            path.toStdString(), [&progress](std::size_t done, std::size_t) {
                                progress.setValue(static_cast<int>(done));
                                return !progress.wasCanceled();
                            });
    progress.reset();
    m_model->setHeld(wasHeld);
    // A cancelled export comes back as ECANCELED; the user asked for that, so no box follows.
    if (!exported && exported.error().code != ECANCELED) {
        showError(QStringLiteral("导出表格失败:") + fromUtf8(exported.error().message));
    }
}

} // namespace ambrel
