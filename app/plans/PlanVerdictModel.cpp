/*
 * Serves a copy of the plan's verdicts to a table view. setExpectations fixes the columns and
 * empties the rows; each setVerdicts then swaps in a new copy and announces it as changed and
 * added rows, or as a new layout when the device list shrank or only failures are shown. Rows
 * reach their device through m_rows, which holds positions in the verdicts' device list, so the
 * filter hides devices without touching the verdicts.
 */
#include "app/plans/PlanVerdictModel.h"

#include "app/PlainText.h"
#include "core/QtText.h"

#include <QColor>
#include <algorithm>

namespace ambrel {

QColor verdictColour(VerdictState state) {
    switch (state) {
    case VerdictState::Passed:
        return QColor(0x1a, 0x7f, 0x37);
    case VerdictState::Failed:
        return QColor(0xc6, 0x28, 0x28);
    case VerdictState::Pending:
        return QColor(0x8a, 0x6d, 0x00);
    case VerdictState::NoData:
        return QColor(0x66, 0x66, 0x66);
    }
    // Reached only by a value outside the cases above; the colour is then an invalid QColor.
    return {};
}

PlanVerdictModel::PlanVerdictModel(QObject* parent) : QAbstractTableModel(parent) {}

void PlanVerdictModel::setExpectations(
    std::vector<std::pair<std::string, std::string>> expectations) {
    // The columns change, so the model is reset as a whole. The verdicts go too, as they were made
    // for the previous expectations.
    beginResetModel();
    m_expectations = std::move(expectations);
    m_verdicts = {};
    m_rows.clear();
    endResetModel();
}

void PlanVerdictModel::setVerdicts(PlanVerdicts verdicts) {
    // Taken before anything is replaced: m_rows still describes what the view shows.
    const std::size_t before = m_rows.size();
    m_verdicts = std::move(verdicts);
    if (m_failuresOnly || m_verdicts.devices.size() < before) {
        // Which devices show changes with every copy: the rows are laid out again, and the
        // view keeps the cell being read wherever its device went.
        relayRows();
        return;
    }
    const std::size_t after = m_verdicts.devices.size();
    // Without the filter a row is a device, so growing from 3 devices to 5 inserts rows 3 and 4,
    // and rows 0 to 2 are then reported as changed.
    if (after > before) {
        beginInsertRows({}, static_cast<int>(before), static_cast<int>(after) - 1);
        rebuildRows();
        endInsertRows();
    }
    if (before > 0) {
        emit dataChanged(index(0, 0), index(static_cast<int>(before) - 1, columnCount() - 1));
    }
}

void PlanVerdictModel::setFailuresOnly(bool only) {
    if (only == m_failuresOnly) {
        return;
    }
    m_failuresOnly = only;
    relayRows();
}

// Rebuilds m_rows and moves the view's persistent indexes along. On entry m_rows must still be the
// old mapping, even if m_verdicts is already the new copy, since the old row numbers are
// translated through it.
void PlanVerdictModel::relayRows() {
    emit layoutAboutToBeChanged();
    const std::vector<std::size_t> old = std::move(m_rows);
    rebuildRows();
    const QModelIndexList persistent = persistentIndexList();
    QModelIndexList moved;
    moved.reserve(persistent.size());
    for (const QModelIndex& index : persistent) {
        // From old row to device position to new row: if rows {0, 1, 2, 3} become {1, 3}, an index
        // on row 3 moves to row 1 and one on row 2 becomes invalid. This counts on a device
        // keeping its position from one copy of the verdicts to the next.
        const auto device = old[static_cast<std::size_t>(index.row())];
        const auto at = std::lower_bound(m_rows.begin(), m_rows.end(), device);
        moved.push_back(at != m_rows.end() && *at == device
                            ? createIndex(static_cast<int>(at - m_rows.begin()), index.column())
                            : QModelIndex());
    }
    changePersistentIndexList(persistent, moved);
    emit layoutChanged();
    // The layout signals cover where rows went; this covers their contents, which may come from a
    // new copy. An empty table has no valid corner cells to name.
    if (!m_rows.empty()) {
        emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
    }
}

void PlanVerdictModel::rebuildRows() {
    m_rows.clear();
    // Positions are added in ascending order, which the binary search in relayRows() depends on.
    for (std::size_t i = 0; i < m_verdicts.devices.size(); ++i) {
        if (!m_failuresOnly || m_verdicts.devices[i]->overall() == VerdictState::Failed) {
            m_rows.push_back(i);
        }
    }
}

const DeviceVerdict* PlanVerdictModel::device(int row) const {
    // An invalid index has row -1 and ends here too, so callers can pass on its row unchecked.
    if (row < 0 || static_cast<std::size_t>(row) >= m_rows.size()) {
        return nullptr;
    }
    return m_verdicts.devices[m_rows[static_cast<std::size_t>(row)]].get();
}

const ExpectationVerdict* PlanVerdictModel::expectation(const QModelIndex& index) const {
    const DeviceVerdict* verdicts = device(index.row());
    const int column = index.column() - FirstExpectationColumn;
    if (verdicts == nullptr || column < 0 ||
        static_cast<std::size_t>(column) >= m_expectations.size()) {
        return nullptr;
    }
    // Matched by key and not by place, because a device's entry need not list the same
    // expectations as the columns. The pointer returned leads into the held verdicts, so it must
    // not be kept across a setVerdicts() or setExpectations().
    const std::string& key = m_expectations[static_cast<std::size_t>(column)].first;
    for (const ExpectationVerdict& one : verdicts->expectations) {
        if (one.key == key) {
            return &one;
        }
    }
    return nullptr;
}

int PlanVerdictModel::rowCount(const QModelIndex& parent) const {
    // Cells have no children, so a valid parent has no rows; columnCount() follows the same rule.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int PlanVerdictModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : FirstExpectationColumn + static_cast<int>(m_expectations.size());
}

QVariant PlanVerdictModel::data(const QModelIndex& index, int role) const {
    const DeviceVerdict* verdicts = device(index.row());
    if (verdicts == nullptr) {
        return {};
    }
    // Expectation columns answer for their own roles and return here; what follows deals only with
    // the fixed columns. A device without an entry for the expectation shows a blank cell.
    if (index.column() >= FirstExpectationColumn) {
        const ExpectationVerdict* one = expectation(index);
        if (one == nullptr) {
            return {};
        }
        switch (role) {
        case Qt::DisplayRole:
            return fromUtf8(stateText(one->state));
        case Qt::ForegroundRole:
            return verdictColour(one->state);
        case Qt::ToolTipRole:
            return plainToolTip(fromUtf8("要求:" + one->expected + "\n实测:" + one->measured +
                                         (one->reason.empty() ? "" : "\n" + one->reason)));
        default:
            return {};
        }
    }
    if (role == Qt::ForegroundRole && index.column() == OverallColumn) {
        return verdictColour(verdicts->overall());
    }
    if (role != Qt::DisplayRole) {
        return {};
    }
    switch (index.column()) {
    case DevEuiColumn:
        return fromUtf8(verdicts->eui);
    case NameColumn:
        return fromUtf8(verdicts->name);
    case FramesColumn:
        return QString::number(verdicts->frames);
    case OverallColumn:
        return fromUtf8(stateText(verdicts->overall()));
    default:
        return {};
    }
}

QVariant PlanVerdictModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || (role != Qt::DisplayRole && role != Qt::ToolTipRole)) {
        return {};
    }
    if (role == Qt::ToolTipRole) {
        // A value's path in full, however narrow its column.
        const int column = section - FirstExpectationColumn;
        if (column < 0 || static_cast<std::size_t>(column) >= m_expectations.size()) {
            return {};
        }
        const auto& [key, title] = m_expectations[static_cast<std::size_t>(column)];
        return plainToolTip(fromUtf8(title + "\n" + key));
    }
    switch (section) {
    case DevEuiColumn:
        return QStringLiteral("终端EUI");
    case NameColumn:
        return QStringLiteral("名称");
    case FramesColumn:
        return QStringLiteral("帧数");
    case OverallColumn:
        return QStringLiteral("结论");
    default:
        break;
    }
    // The fixed columns take sections 0 to 3, so section 5 is the expectation at position 1.
    const int column = section - FirstExpectationColumn;
    if (column < 0 || static_cast<std::size_t>(column) >= m_expectations.size()) {
        return {};
    }
    return fromUtf8(m_expectations[static_cast<std::size_t>(column)].second);
}

} // namespace ambrel
