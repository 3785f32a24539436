/*
 * Feeds a table view from one page of rows at a time. showPage() swaps the page in and announces
 * what changed, and data() answers from it, leaving cells outside it empty. The row count covers
 * the whole table, and sort() moves nothing: it records the wish and signals it.
 */
#include "app/statistics/LinkTableModel.h"

#include "app/PlainText.h"

#include <QColor>

namespace ambrel {

LinkTableModel::LinkTableModel(QStringList titles, QObject* parent)
    : QAbstractTableModel(parent), m_titles(std::move(titles)) {}

void LinkTableModel::showPage(LinkPage page) {
    const int rows = static_cast<int>(page.rows);
    // Compared before the page is moved into place, which overwrites the old order version.
    const bool reordered = page.order != m_page.order;
    if (rows < m_rows) {
        beginResetModel();
        m_page = std::move(page);
        m_rows = rows;
        endResetModel();
        return;
    }
    // Growing from 100 to 103 rows announces positions 100 to 102. The old page is still held
    // here, so the new rows read as empty until the swap below.
    if (rows > m_rows) {
        beginInsertRows({}, m_rows, rows - 1);
        m_rows = rows;
        endInsertRows();
    }
    if (reordered) {
        // Every row may have moved; the view keeps its selected positions, which the window
        // sets again where it follows a device.
        emit layoutAboutToBeChanged({}, VerticalSortHint);
        m_page = std::move(page);
        emit layoutChanged({}, VerticalSortHint);
        return;
    }
    m_page = std::move(page);
    // A page starting at 40 with 20 rows announces 40 to 59. An empty page would put the last row
    // before the first.
    if (!m_page.shown.empty()) {
        emit dataChanged(
            index(static_cast<int>(m_page.first), 0),
            index(static_cast<int>(m_page.first + m_page.shown.size()) - 1, columnCount() - 1));
    }
}

const ShownRow* LinkTableModel::shownRow(int position) const {
    // Positions above the page stop here, before the unsigned subtraction could wrap.
    if (position < static_cast<int>(m_page.first)) {
        return nullptr;
    }
    const auto offset = static_cast<std::size_t>(position) - m_page.first;
    return offset < m_page.shown.size() ? &m_page.shown[offset] : nullptr;
}

int LinkTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : m_rows;
}

int LinkTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_titles.size());
}

QVariant LinkTableModel::data(const QModelIndex& index, int role) const {
    const ShownRow* row = index.isValid() ? shownRow(index.row()) : nullptr;
    if (row == nullptr) {
        return {};
    }
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
        return row->cells.value(column);
    case Qt::ToolTipRole:
        return row->toolTips.isEmpty() ? QVariant()
                                       : QVariant(plainToolTip(row->toolTips.value(column)));
    case Qt::ForegroundRole:
        // Bit n stands for column n, so a mask of 4 reddens column 2 alone.
        return (row->red >> column) & 1 ? QVariant(QColor(Qt::red)) : QVariant();
    default:
        return {};
    }
}

QVariant LinkTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
        section < columnCount()) {
        return m_titles[section];
    }
    return QAbstractTableModel::headerData(section, orientation, role);
}

void LinkTableModel::sort(int column, Qt::SortOrder order) {
    const TableSort asked{column, order == Qt::AscendingOrder};
    if (asked == m_sort) {
        return; // a view asks twice for one click
    }
    // Stored before the signal, so that a slot reading sorting() gets the new order.
    m_sort = asked;
    emit sortAsked();
}

} // namespace ambrel
