#include "app/StreamStatusBar.h"
#include "app/TeskMainWindow.h"
#include "core/QtText.h"
#include "frames/TableExport.h"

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
#include <optional>

namespace ambrel {

// The 文件 menu: recording every message to a capture file as it arrives, and exporting the
// table's rows as CSV or JSON Lines.

namespace {

FilePicker systemSavePicker() {
    return [](QWidget* owner, const QString& title, const QString& filter) {
        // A recording appends to a file that exists; an export replaces it after asking.
        return QFileDialog::getSaveFileName(owner, title, QString(), filter);
    };
}

} // namespace

void TeskMainWindow::setRecording(bool recording) {
    if (recording == (m_recorder != nullptr)) {
        return;
    }
    if (!recording) {
        m_connection->feed().setRecorder(nullptr);
        m_recorder.reset(); // writes and syncs what waits
        m_recordingName.clear();
        m_recordAction->setChecked(false);
        updateStatus();
        return;
    }
    const FilePicker& pick = m_savePicker ? m_savePicker : systemSavePicker();
    const QString path = pick(this, QStringLiteral("记录到文件"),
                              QStringLiteral("JSON Lines 文件 (*.jsonl);;所有文件 (*)"));
    if (path.isEmpty()) {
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

// From the status timer: a recording whose writes failed ends, with one box saying why.
void TeskMainWindow::checkRecording() {
    if (!m_recorder) {
        return;
    }
    if (const auto failure = m_recorder->failure(); failure) {
        setRecording(false);
        showError(QStringLiteral("记录到文件失败:") + fromUtf8(failure->message));
    }
}

// Empty for all rows, the selected ones when the user asks for only those, none when the user
// cancels.
std::optional<std::vector<int>> TeskMainWindow::exportScope() {
    std::vector<int> rows = selectedRows();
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
    return std::nullopt;
}

void TeskMainWindow::exportTable() {
    std::optional<std::vector<int>> scope = exportScope();
    if (!scope) {
        return;
    }
    std::vector<int> rows = std::move(*scope);
    const FilePicker& pick = m_savePicker ? m_savePicker : systemSavePicker();
    const QString path = pick(this, QStringLiteral("导出表格"),
                              QStringLiteral("CSV 文件 (*.csv);;JSON Lines 文件 (*.jsonl)"));
    if (path.isEmpty()) {
        return;
    }
    const std::size_t total =
        rows.empty() ? static_cast<std::size_t>(m_model->RowCount()) : rows.size();
    QProgressDialog progress(QStringLiteral("正在导出…"), QStringLiteral("取消"), 0,
                             static_cast<int>(total), this);
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(500);
    // The table holds still while it is written out.
    const bool wasHeld = m_model->isHeld();
    m_model->setHeld(true);
    const Status exported =
        ambrel::exportTable(*m_model, std::move(rows), exportFormatFor(path.toStdString()),
                            path.toStdString(), [&progress](std::size_t done, std::size_t) {
                                progress.setValue(static_cast<int>(done));
                                return !progress.wasCanceled();
                            });
    progress.reset();
    m_model->setHeld(wasHeld);
    if (!exported && exported.error().code != ECANCELED) {
        showError(QStringLiteral("导出表格失败:") + fromUtf8(exported.error().message));
    }
}

} // namespace ambrel
