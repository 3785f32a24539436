#pragma once

#include "core/BackgroundWorker.h"
#include "core/HandBack.h"
#include "core/Result.h"

#include <QObject>
#include <QString>
#include <functional>
#include <string>
#include <vector>

class QTableView;
class QWidget;

namespace ambrel {

class StreamStatusBar;
class TableSnapshot;
class TeskModel;

// The actions on the table's selected rows, its context menu (复制终端EUI, 复制网关EUI,
// 查看原始数据, 复制原始数据), and the Space key that checks the current row. The texts of many
// rows are made on a worker over a snapshot of them, while the window goes on.
class RowActionsController : public QObject {
    Q_OBJECT

public:
    // From this many selected rows on, their texts are made on the worker.
    static constexpr std::size_t kBackgroundRows = 20000;
    // The raw data a box shows at most (it says what it leaves out), and the most a copy puts on
    // the clipboard (more is refused: an export takes any number of rows).
    static constexpr std::size_t kMaxShownBytes = std::size_t{4} << 20;
    static constexpr std::size_t kMaxCopiedBytes = std::size_t{256} << 20;

    RowActionsController(QTableView* table, TeskModel& model, StreamStatusBar* status,
                         QWidget* owner);
    ~RowActionsController() override;

    void viewRawData();
    void copyDeviceEuis();
    void copyGatewayEuis();
    void copyRawData();
    // While the text of many rows is being made.
    bool isBusy() const { return m_busy; }
    // The bounds of the raw data shown and copied (kMaxShownBytes, kMaxCopiedBytes).
    void setRawDataBounds(std::size_t shownBytes, std::size_t copiedBytes) {
        m_maxShownBytes = shownBytes;
        m_maxCopiedBytes = copiedBytes;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum class Text { DeviceEuis, GatewayEuis, RawData };
    // The text of the selected rows, made for the clipboard or the box.
    struct MadeText {
        QString text;
        std::size_t rows = 0;     // whose texts it holds, from the first on
        std::size_t selected = 0; // rows in all
        Status fits = success();  // whether the clipboard can take it
    };
    using TextUse = std::function<void(const MadeText&)>;

    // Positions of the selected rows, top to bottom in the table's current order.
    std::vector<int> selectedRows() const;
    // Hands the selected rows' text to `use`: at once for a few rows, from the worker for many.
    void withText(Text what, std::size_t maxBytes, TextUse use);
    static MadeText makeText(const TableSnapshot& rows, Text what, std::size_t maxBytes);
    void copy(Text what, const QString& failurePrefix);
    static QString megabytes(std::size_t bytes);

    QTableView* m_table;
    TeskModel& m_model;
    StreamStatusBar* m_status;
    QWidget* m_owner;
    bool m_busy = false;
    std::size_t m_maxShownBytes = kMaxShownBytes;
    std::size_t m_maxCopiedBytes = kMaxCopiedBytes;
    HandBack<RowActionsController> m_handBack{this};
    BackgroundWorker m_worker;
};

} // namespace ambrel
