#include "app/FailureLogWindow.h"

#include "core/QtText.h"
#include "frames/CellText.h"

#include <QAbstractTableModel>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QVBoxLayout>
#include <array>
#include <set>

namespace ambrel {

class FailureListModel : public QAbstractTableModel {
public:
    enum Column : int { TimeColumn, TopicColumn, ReasonColumn, BodyColumn, ColumnCount };

    using QAbstractTableModel::QAbstractTableModel;

    void setFailures(std::vector<UplinkFailure> failures) {
        beginResetModel();
        m_failures = std::move(failures);
        endResetModel();
    }

    // Made on demand: at most a screenful of cells is ever escaped at once.
    QString cellText(int row, int column) const {
        const UplinkFailure& failure = m_failures[static_cast<std::size_t>(row)];
        switch (column) {
        case TimeColumn:
            return fromUtf8(localTimeText(failure.receivedAt));
        case TopicColumn:
            return fromUtf8(printableText(failure.topic));
        case ReasonColumn:
            return fromUtf8(printableText(failure.reason));
        default: {
            QString body = fromUtf8(printableText(failure.body));
            if (failure.bodySize > failure.body.size()) {
                body += QStringLiteral("…(共 %1 字节)").arg(failure.bodySize);
            }
            return body;
        }
        }
    }

    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(m_failures.size());
    }
    int columnCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : ColumnCount;
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || role != Qt::DisplayRole) {
            return {};
        }
        return cellText(index.row(), index.column());
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        static const std::array<const char*, ColumnCount> titles{"时间", "主题", "原因", "数据"};
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
            section >= ColumnCount) {
            return QAbstractTableModel::headerData(section, orientation, role);
        }
        return QString::fromUtf8(titles[static_cast<std::size_t>(section)]);
    }

private:
    std::vector<UplinkFailure> m_failures;
};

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
    const bool atBottom =
        m_tableView->verticalScrollBar()->value() == m_tableView->verticalScrollBar()->maximum();
    m_model->setFailures(std::move(failures));
    if (atBottom) {
        m_tableView->scrollToBottom();
    }
}

QString FailureLogWindow::copyText() const {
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
            text += m_model->cellText(row, column);
            text +=
                column + 1 < FailureListModel::ColumnCount ? QLatin1Char('\t') : QLatin1Char('\n');
        }
    }
    return text;
}

void FailureLogWindow::copy() {
    if (QClipboard* clipboard = QGuiApplication::clipboard(); clipboard != nullptr) {
        clipboard->setText(copyText());
    }
}

} // namespace ambrel
