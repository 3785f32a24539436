/*
 * A non-modal window listing failed uplinks and copying them as tab-separated text. showFailures
 * passes each new list to the model, and the view follows. The copy button takes the text from
 * copyText, puts it on the clipboard and shows a box if that fails.
 */
#include "app/FailureLogWindow.h"

#include "app/Clipboard.h"
#include "app/ErrorBox.h"
#include "app/FailureListModel.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QVBoxLayout>
#include <set>

namespace ambrel {

// The model is owned by the window from the start; the view gets its parent when the layout takes
// it in.
FailureLogWindow::FailureLogWindow(QWidget* owner)
    : QDialog(owner), m_model(new FailureListModel(this)), m_tableView(new QTableView) {
    setObjectName(QStringLiteral("failureLog"));
    setWindowTitle(QStringLiteral("解析失败记录"));
    setModal(false);
    resize(900, 480);

    m_tableView->setObjectName(QStringLiteral("failures"));
    m_tableView->setModel(m_model);
    m_tableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_tableView->setWordWrap(false);
    m_tableView->verticalHeader()->hide();
    // Fixed heights, with wrapping off, spare the view from measuring the contents of rows.
    m_tableView->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_tableView->horizontalHeader()->setStretchLastSection(true);
    m_tableView->setColumnWidth(FailureListModel::TimeColumn, 150);
    m_tableView->setColumnWidth(FailureListModel::TopicColumn, 230);
    m_tableView->setColumnWidth(FailureListModel::ReasonColumn, 280);

    auto* buttons = new QDialogButtonBox;
    buttons->addButton(QStringLiteral("关闭"), QDialogButtonBox::RejectRole);
    auto* copyButton = buttons->addButton(QStringLiteral("复制"), QDialogButtonBox::ActionRole);
    copyButton->setObjectName(QStringLiteral("copyFailures"));
    connect(copyButton, &QPushButton::clicked, this, &FailureLogWindow::copy);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_tableView);
    layout->addWidget(buttons);
}

void FailureLogWindow::showFailures(std::vector<UplinkFailure> failures) {
    // Read before the model resets, because the reset changes the scroll range. A user reading
    // further up is not pulled down; a list that fits without scrolling has value and maximum
    // equal, so it counts as being at the bottom.
    const bool atBottom =
        m_tableView->verticalScrollBar()->value() == m_tableView->verticalScrollBar()->maximum();
    m_model->setFailures(std::move(failures));
    if (atBottom) {
        m_tableView->scrollToBottom();
    }
}

QString FailureLogWindow::copyText() const {
    // The set puts rows in table order whatever order they were picked in: choosing row 7, then
    // row 2, copies 2 first.
    std::set<int> rows;
    for (const QModelIndex& index : m_tableView->selectionModel()->selectedRows()) {
        rows.insert(index.row());
    }
    // No selection means all rows. A new list clears the selection, so copying right after one
    // takes everything.
    if (rows.empty()) {
        for (int row = 0; row < m_model->rowCount(); ++row) {
            rows.insert(row);
        }
    }
    QString text;
    for (const int row : rows) {
        for (int column = 0; column < FailureListModel::ColumnCount; ++column) {
            // The full text, so a reason shortened on screen is copied whole.
            text += m_model->fullText(row, column);
            text +=
                column + 1 < FailureListModel::ColumnCount ? QLatin1Char('\t') : QLatin1Char('\n');
        }
    }
    return text;
}

void FailureLogWindow::copy() {
    if (const Status copied = putOnClipboard(copyText()); !copied) {
        showErrorBox(this, QStringLiteral("复制失败:") + QString::fromStdString(copied.error().message));
    }
}

} // namespace ambrel
