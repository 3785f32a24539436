#pragma once

#include "live/FrameFeed.h"

#include <QAbstractTableModel>
#include <vector>

namespace ambrel {

// The uplinks that did not decode, as the failure window lists them: time, topic, reason and
// body, all made safe to show, the long ones cut.
class FailureListModel : public QAbstractTableModel {
public:
    enum Column : int { TimeColumn, TopicColumn, ReasonColumn, BodyColumn, ColumnCount };
    // Longer reasons are cut in the table; the tooltip and the details show kMaxFailureBody.
    static constexpr std::size_t kMaxShownReason = 512;

    using QAbstractTableModel::QAbstractTableModel;

    // The latest failures, oldest first. Rows of failures still listed stay where they are
    // (older ones go from the top, newer ones join at the bottom), so a selection stays.
    void setFailures(std::vector<UplinkFailure> failures);
    // The cell's whole text (bodies as kept, at most FrameFeed::kMaxFailureBody bytes).
    QString fullText(int row, int column) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    std::vector<UplinkFailure> m_failures;
};

} // namespace ambrel
