#pragma once

#include "app/FilePicker.h"
#include "app/statistics/StatisticsPages.h"
#include "core/BackgroundWorker.h"
#include "core/HandBack.h"
#include "core/Result.h"
#include "stats/DecodedSeries.h"

#include <QDialog>
#include <memory>
#include <optional>
#include <string>

class QLabel;
class QTableView;

namespace ambrel {

class DecodedChart;
class DeviceChart;
class LinkTableModel;

// "链路统计": a window of its own with link quality and use of the air per device and per
// gateway, and a chart of the selected device. It shows pages of the statistics, which live on
// their worker: the rows its tables show, in the order asked for, and the charted device.
class LinkStatisticsWindow : public QDialog {
    Q_OBJECT

public:
    // Rows asked for above and below those in view, so that scrolling finds them there.
    static constexpr int kMargin = 64;

    LinkStatisticsWindow(const DecodedSeries& decoded, QWidget* owner);
    // Lets an export on its way finish its file, within the worker's bound.
    ~LinkStatisticsWindow() override;

    // What to show next: the rows in view, the sorts asked for, the charted device.
    PageRequest pageRequest() const;
    void showPage(StatisticsPage page);
    // After "清空数据": empty tables at once.
    void clear();
    // The decoded values of the charted device may have changed.
    void decodedChanged();
    // Writes a table's CSV (made on the statistics worker) to the file csvWanted() chose.
    void writeCsv(LinkKind kind, const QString& path, std::shared_ptr<const std::string> csv,
                  std::size_t rows);
    void setSavePicker(FilePicker picker) { m_savePicker = std::move(picker); }
    // The EUI of the device the chart shows; empty for none.
    const QString& chartedDevice() const { return m_chartedDevice; }

signals:
    // The rows in view, a sort or the charted device changed: a page is wanted.
    void pageWanted();
    // A table's CSV is wanted for the file at `path`.
    void csvWanted(ambrel::LinkKind kind, const QString& path);

private:
    void chooseExport(LinkKind kind);
    void onExported(const Status& written, std::size_t rows, LinkKind kind, const QString& path);
    void fitToScreen();
    void widenForMarks();
    void onSelectionChanged();
    void followChartedDevice(const StatisticsPage& page);
    void showChart();
    static RowRange rowsInView(const QTableView& view);

    const DecodedSeries& m_decoded;
    FilePicker m_savePicker = systemSavePicker();
    LinkTableModel* m_deviceModel;
    LinkTableModel* m_gatewayModel;
    QTableView* m_deviceView;
    QTableView* m_gatewayView;
    DeviceChart* m_chart;
    DecodedChart* m_decodedChart;
    QLabel* m_note;
    QString m_chartedDevice;
    std::shared_ptr<const DeviceLink> m_chartedLink; // with its points, from the last page
    std::optional<int> m_pendingRow; // chosen while outside the page: its device comes with one
    bool m_selecting = false;        // the window moves the selection itself
    bool m_fitted = false;
    HandBack<LinkStatisticsWindow> m_handBack{this};
    BackgroundWorker m_fileWorker; // writes the exports; closed first, within its bound
};

} // namespace ambrel
