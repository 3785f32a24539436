#include "app/RawDataBox.h"
#include "app/TeskMainWindow.h"
#include "core/QtText.h"
#include "frames/RowTexts.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTableView>
#include <algorithm>

namespace ambrel {

// The frame table's actions: emptying it, the device filter, and the actions on selected rows.

// Space toggles the check box of the current row, whichever of its cells is current.
bool TeskMainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_tableView && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Space &&
        m_tableView->currentIndex().isValid()) {
        const int row = m_tableView->currentIndex().row();
        const QModelIndex box = m_model->index(row, TeskModel::IndexColumn);
        m_model->setData(box, m_model->Checked(row) ? Qt::Unchecked : Qt::Checked,
                         Qt::CheckStateRole);
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

// Held rows go too, and the counts start again.
void TeskMainWindow::Clean() {
    m_model->Clean();
    m_connection->feed().clearRecord();
    updateStatus();
    m_tableView->selectionModel()->clear();
}

void TeskMainWindow::SetDeviceList() {
    const Status applied = m_connection->filter().setDeviceList(
        m_devicesEdit->toPlainText().toStdString(), m_seeRadio->isChecked());
    if (!applied) {
        showError(fromUtf8(applied.error().message));
    }
}

// Positions of the selected rows, top to bottom in the table's current order.
std::vector<int> TeskMainWindow::selectedRows() const {
    std::vector<int> rows;
    for (const QModelIndex& index : m_tableView->selectionModel()->selectedIndexes()) {
        rows.push_back(index.row());
    }
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

void TeskMainWindow::copyToClipboard(const std::string& text, const QString& failurePrefix) {
    // A NUL cannot be part of a clipboard text; refuse it rather than cut the text there.
    if (text.find('\0') != std::string::npos) {
        showError(failurePrefix +
                  QStringLiteral("SetClipboardData: text contains a NUL character"));
        return;
    }
    QClipboard* clipboard = QGuiApplication::clipboard();
    const QString unicode = fromUtf8(text);
    if (clipboard == nullptr) {
        showError(failurePrefix + QStringLiteral("OpenClipboard: no clipboard"));
        return;
    }
    clipboard->setText(unicode);
    if (clipboard->text() != unicode) {
        showError(failurePrefix + QStringLiteral("SetClipboardData: the clipboard kept no text"));
    }
}

void TeskMainWindow::tv_ItemActivated() {
    RawDataBox box(fromUtf8(rawDataText(*m_model, selectedRows())), this);
    box.exec();
}

void TeskMainWindow::tv_ItemDevEUICopy() {
    copyToClipboard(deviceEuiText(*m_model, selectedRows()), QStringLiteral("复制终端EUI错误:"));
}

void TeskMainWindow::tv_ItemGwEUICopy() {
    copyToClipboard(gatewayEuiText(*m_model, selectedRows()), QStringLiteral("复制网关EUI错误:"));
}

void TeskMainWindow::tv_ItemCopy() {
    copyToClipboard(rawDataText(*m_model, selectedRows()), QStringLiteral("复制原始数据错误:"));
}

} // namespace ambrel
