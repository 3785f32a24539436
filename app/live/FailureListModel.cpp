/*
 * A table model over a list of failed uplinks, which shows their texts made printable.
 * setFailures() takes the whole new list but changes just the rows that differ, matching failures
 * by number, so a view can keep its selection and scroll position. Cell texts are not stored:
 * data() has fullText() make them when a view asks.
 */
#include "app/live/FailureListModel.h"

#include "app/PlainText.h"
#include "core/QtText.h"
#include "core/Utf8.h"
#include "frames/CellText.h"

#include <algorithm>
#include <array>
#include <iterator>

namespace ambrel {

void FailureListModel::setFailures(std::vector<UplinkFailure> failures) {
    // Numbers are expected to rise by one from row to row. With 5 to 9 shown, a list that starts
    // anywhere from 5 to 10 continues it; one that starts at 4 or 11, or an empty one, resets the
    // model.
    const bool continues = !m_failures.empty() && !failures.empty() &&
                           failures.front().number >= m_failures.front().number &&
                           failures.front().number <= m_failures.back().number + 1;
    if (!continues) {
        beginResetModel();
        m_failures = std::move(failures);
        endResetModel();
        return;
    }
    // The difference of the first numbers is the count of rows dropped at the front: 5 to 9
    // followed by 7 to 12 removes two rows, then adds 10 to 12 after the remaining three.
    const auto gone = static_cast<int>(failures.front().number - m_failures.front().number);
    if (gone > 0) {
        beginRemoveRows({}, 0, gone - 1);
        m_failures.erase(m_failures.begin(), m_failures.begin() + gone);
        endRemoveRows();
    }
    // When the removal emptied the model, 0 lets the whole new list in, as its numbers are above 0
    // by then.
    const std::uint64_t last = m_failures.empty() ? 0 : m_failures.back().number;
    auto fresh = std::find_if(failures.begin(), failures.end(),
                              [last](const UplinkFailure& f) { return f.number > last; });
    if (fresh != failures.end()) {
        const int first = rowCount();
        beginInsertRows({}, first, first + static_cast<int>(failures.end() - fresh) - 1);
        m_failures.insert(m_failures.end(), std::make_move_iterator(fresh),
                          std::make_move_iterator(failures.end()));
        endInsertRows();
    }
}

// Made on demand: at most a screenful of cells is ever escaped at once.
QString FailureListModel::fullText(int row, int column) const {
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
        // The body may have been kept in part; bodySize then tells how long it was.
        if (failure.bodySize > failure.body.size()) {
            body += QStringLiteral("…(共 %1 字节)").arg(failure.bodySize);
        }
        return body;
    }
    }
}

int FailureListModel::rowCount(const QModelIndex& parent) const {
    // A valid parent is a cell, and cells have no children in a flat table.
    return parent.isValid() ? 0 : static_cast<int>(m_failures.size());
}

int FailureListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant FailureListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    // The reason may be shortened in its cell, so the tooltip gives the full text.
    if (role == Qt::ToolTipRole && index.column() >= ReasonColumn) {
        return plainToolTip(fullText(index.row(), index.column()));
    }
    if (role != Qt::DisplayRole) {
        return {};
    }
    const QString text = fullText(index.row(), index.column());
    if (index.column() == ReasonColumn && static_cast<std::size_t>(text.size()) > kMaxShownReason) {
        return text.left(static_cast<qsizetype>(kMaxShownReason)) + QChar(0x2026);
    }
    return text;
}

QVariant FailureListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // The titles stand in the order of the column enum, which indexes them.
    static const std::array<const char*, ColumnCount> titles{"时间", "主题", "原因", "数据"};
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= ColumnCount) {
        return QAbstractTableModel::headerData(section, orientation, role);
    }
    return QString::fromUtf8(titles[static_cast<std::size_t>(section)]);
}

} // namespace ambrel
