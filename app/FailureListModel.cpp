/*
 * Presents a list of failed uplinks as a flat, read-only table with one row per failure.
 * setFailures swaps the whole list, and data() builds cell texts through fullText, shortening long
 * reasons for display while tooltips and direct callers of fullText get them whole.
 */
#include "app/FailureListModel.h"

#include "core/QtText.h"
#include "core/Utf8.h"
#include "frames/CellText.h"

#include <array>

namespace ambrel {

void FailureListModel::setFailures(std::vector<UplinkFailure> failures) {
    // The reset makes attached views drop their selection and read the rows anew.
    beginResetModel();
    m_failures = std::move(failures);
    endResetModel();
}

// Made on demand: at most a screenful of cells is ever escaped at once.
QString FailureListModel::fullText(int row, int column) const {
    // No range check here: `row` must be below rowCount().
    const UplinkFailure& failure = m_failures[static_cast<std::size_t>(row)];
    switch (column) {
    case TimeColumn:
        return fromUtf8(localTimeText(wholeSeconds(failure.receivedAt)));
    case TopicColumn:
        return fromUtf8(printableText(failure.topic));
    case ReasonColumn:
        return fromUtf8(printableText(failure.reason));
    default: {
        QString body = fromUtf8(printableText(failure.body));
        // The stored body may be just the start of what arrived. With 200 bytes kept of 5000, the
        // cell ends in "…(共 5000 字节)". Sizes are compared in raw bytes, before escaping.
        if (failure.bodySize > failure.body.size()) {
            body += QStringLiteral("…(共 %1 字节)").arg(failure.bodySize);
        }
        return body;
    }
    }
}

int FailureListModel::rowCount(const QModelIndex& parent) const {
    // A valid parent is a cell, and cells have no children in a table.
    return parent.isValid() ? 0 : static_cast<int>(m_failures.size());
}

int FailureListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant FailureListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    if (role == Qt::ToolTipRole && index.column() >= ReasonColumn) {
        return fullText(index.row(), index.column());
    }
    if (role != Qt::DisplayRole) {
        return {};
    }
    const QString text = fullText(index.row(), index.column());
    // The limit counts characters of the escaped text, and the ellipsis comes on top of it.
    if (index.column() == ReasonColumn && static_cast<std::size_t>(text.size()) > kMaxShownReason) {
        return text.left(static_cast<qsizetype>(kMaxShownReason)) + QChar(0x2026);
    }
    return text;
}

QVariant FailureListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    static const std::array<const char*, ColumnCount> titles{"时间", "主题", "原因", "数据"};
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= ColumnCount) {
        return QAbstractTableModel::headerData(section, orientation, role);
    }
    return QString::fromUtf8(titles[static_cast<std::size_t>(section)]);
}

} // namespace ambrel
