/*
 * Presents the failures it is handed as a table, with the current row's reason and body in full
 * beneath, and copies them as tab-separated text. The caller pushes a whole new list through
 * showFailures and the model keeps it. The details pane and the copied text are both read back
 * from the model with fullText, so they carry what the table cuts. A change of current row drives
 * showDetails, and the copy button drives copy, which takes its text from copyText.
 */
#include "app/live/FailureLogWindow.h"

#include "app/Boxes.h"
#include "app/Clipboard.h"
#include "app/live/FailureListModel.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QTableView>
#include <QVBoxLayout>
#include <set>

namespace ambrel {

FailureLogWindow::FailureLogWindow(QWidget* owner)
    : QDialog(owner), m_model(new FailureListModel(this)), m_tableView(new QTableView),
      m_details(new QPlainTextEdit) {
    setObjectName(QStringLiteral("failureLog"));
    setWindowTitle(QStringLiteral("解析失败记录"));
    setModal(false);
    resize(900, 480);

    m_tableView->setObjectName(QStringLiteral("failures"));
    // The view gets its columns and its selection model from this call, so the column widths and
    // the currentRowChanged connection below must come after it.
    m_tableView->setModel(m_model);
    m_tableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_tableView->setWordWrap(false);
    m_tableView->verticalHeader()->hide();
    m_tableView->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_tableView->horizontalHeader()->setStretchLastSection(true);
    m_tableView->setColumnWidth(FailureListModel::TimeColumn, 150);
    m_tableView->setColumnWidth(FailureListModel::TopicColumn, 230);
    m_tableView->setColumnWidth(FailureListModel::ReasonColumn, 280);

    auto* buttons = new QDialogButtonBox;
    buttons->addButton(QStringLiteral("关闭"), QDialogButtonBox::RejectRole);
    // An ActionRole button raises neither accepted nor rejected, so it needs a clicked connection
    // of its own.
    auto* copyButton = buttons->addButton(QStringLiteral("复制"), QDialogButtonBox::ActionRole);
    copyButton->setObjectName(QStringLiteral("copyFailures"));
    connect(copyButton, &QPushButton::clicked, this, &FailureLogWindow::copy);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);

    m_details->setObjectName(QStringLiteral("failureDetails"));
    m_details->setReadOnly(true);
    m_details->setPlaceholderText(QStringLiteral("选择一行以查看完整的原因和数据"));
    connect(m_tableView->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &FailureLogWindow::showDetails);

    // The splitter becomes the parent of the table and the details, and the layout gives the
    // splitter to this window, so none of them is deleted by hand.
    auto* split = new QSplitter(Qt::Vertical);
    split->addWidget(m_tableView);
    split->addWidget(m_details);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(split);
    layout->addWidget(buttons);
}

// The whole reason and body of the current entry (a body is kept to its first 4 KiB).
void FailureLogWindow::showDetails() {
    const QModelIndex current = m_tableView->currentIndex();
    if (!current.isValid()) {
        m_details->clear();
        return;
    }
    const int row = current.row();
    // Both texts go into one arg call: a reason that itself contains "%2" is then left as it is,
    // where chained calls would put the body into it.
    m_details->setPlainText(QStringLiteral("原因:%1\n\n数据:%2")
                                .arg(m_model->fullText(row, FailureListModel::ReasonColumn),
                                     m_model->fullText(row, FailureListModel::BodyColumn)));
}

void FailureLogWindow::showFailures(std::vector<UplinkFailure> failures) {
    // Read before the model changes, since added rows raise the maximum. An empty table counts as
    // at the bottom (0 == 0), so the first list opens at its newest entry.
    const bool atBottom =
        m_tableView->verticalScrollBar()->value() == m_tableView->verticalScrollBar()->maximum();
    m_model->setFailures(std::move(failures));
    if (atBottom) {
        m_tableView->scrollToBottom();
    }
}

QString FailureLogWindow::copyText() const {
    // The set puts the rows in table order whatever order they were selected in: picking row 3,
    // then row 1, copies 1 before 3.
    std::set<int> rows;
    for (const QModelIndex& index : m_tableView->selectionModel()->selectedRows()) {
        rows.insert(index.row());
    }
    if (rows.empty()) {
        for (int row = 0; row < m_model->rowCount(); ++row) {
            rows.insert(row);
        }
    }
    QString text;
    for (const int row : rows) {
        for (int column = 0; column < FailureListModel::ColumnCount; ++column) {
            text += m_model->fullText(row, column);
            text +=
                column + 1 < FailureListModel::ColumnCount ? QLatin1Char('\t') : QLatin1Char('\n');
        }
    }
    return text;
}

void FailureLogWindow::copy() {
    if (const Status copied = putOnClipboard(copyText()); !copied) {
        showErrorBox(this,
                     QStringLiteral("复制失败:") + QString::fromStdString(copied.error().message));
    }
}

} // namespace ambrel
