#pragma once

#include "plans/Verdict.h"

#include <QAbstractTableModel>
#include <string>
#include <utility>
#include <vector>

namespace ambrel {

// The verdicts as a table of devices × expectations: a row per device (EUI, name, frames, its
// overall verdict), a column per expectation of the plan with the verdict as text and colour;
// the tooltip holds what was expected and measured. A new copy of the verdicts replaces the
// old one; rows only ever grow while a run goes on, so the view keeps its place.
class PlanVerdictModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { DevEuiColumn, NameColumn, FramesColumn, OverallColumn, FirstExpectationColumn };

    explicit PlanVerdictModel(QObject* parent = nullptr);

    // The plan's expectations, as columns: (key, title).
    void setExpectations(std::vector<std::pair<std::string, std::string>> expectations);
    void setVerdicts(PlanVerdicts verdicts);
    // Only the devices with a failed expectation.
    void setFailuresOnly(bool only);
    bool failuresOnly() const { return m_failuresOnly; }

    const PlanVerdicts& verdicts() const { return m_verdicts; }
    // The device of a row, and the verdict of a cell (none for the first columns, or an
    // expectation the device's entry does not have).
    const DeviceVerdict* device(int row) const;
    const ExpectationVerdict* expectation(const QModelIndex& index) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

private:
    void rebuildRows();
    void relayRows();

    std::vector<std::pair<std::string, std::string>> m_expectations;
    PlanVerdicts m_verdicts;
    std::vector<std::size_t> m_rows; // into m_verdicts.devices
    bool m_failuresOnly = false;
};

// The colour a verdict is shown in.
QColor verdictColour(VerdictState state);

} // namespace ambrel
