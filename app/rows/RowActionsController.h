#pragma once

#include "core/BackgroundWorker.h"
#include "core/HandBack.h"

#include <QObject>
#include <QString>
#include <functional>
#include <string>
#include <vector>

class QTableView;
class QWidget;

namespace ambrel {

class StreamStatusBar;
class TeskModel;

// The actions on the table's selected rows, its context menu (复制终端EUI, 复制网关EUI,
// 查看原始数据, 复制原始数据), and the Space key that checks the current row. The raw data of many
// rows is re-indented on a worker over a snapshot of them, while the window goes on.
class RowActionsController : public QObject {
    Q_OBJECT

public:
    // From this many selected rows on, their raw data is made on the worker.
    static constexpr std::size_t kBackgroundRows = 20000;

    RowActionsController(QTableView* table, TeskModel& model, StreamStatusBar* status,
                         QWidget* owner);
    ~RowActionsController() override;

    void viewRawData();
    void copyDeviceEuis();
    void copyGatewayEuis();
    void copyRawData();
    // While the raw data of many rows is being made.
    bool isBusy() const { return m_busy; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Positions of the selected rows, top to bottom in the table's current order.
    std::vector<int> selectedRows() const;
    // Hands the selected rows' raw data to `use`: at once for a few rows, from the worker for
    // many.
    void withRawData(std::function<void(const std::string&)> use);
    void copyToClipboard(const std::string& text, const QString& failurePrefix);

    QTableView* m_table;
    TeskModel& m_model;
    StreamStatusBar* m_status;
    QWidget* m_owner;
    bool m_busy = false;
    HandBack<RowActionsController> m_handBack{this};
    BackgroundWorker m_worker;
};

} // namespace ambrel
