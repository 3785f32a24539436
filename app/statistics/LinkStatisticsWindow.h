#pragma once

#include "app/FilePicker.h"
#include "core/BackgroundWorker.h"
#include "core/HandBack.h"
#include "core/Result.h"
#include "stats/DecodedSeries.h"
#include "stats/LinkStatistics.h"

#include <QDialog>

class QAbstractItemModel;
class QLabel;
class QSortFilterProxyModel;
class QTableView;

namespace ambrel {

class DecodedChart;
class DeviceChart;
class DeviceLinkModel;
class GatewayLinkModel;

// "链路统计": a window of its own with link quality and use of the air per device and per
// gateway, and a chart of the selected device. It shows the
// statistics the main window keeps; refresh() brings it up to date.
class LinkStatisticsWindow : public QDialog {
    Q_OBJECT

public:
    LinkStatisticsWindow(const LinkStatistics& statistics, const DecodedSeries& decoded,
                         QWidget* owner);
    // Lets an export on its way finish its file, within the worker's bound.
    ~LinkStatisticsWindow() override;

    // Cheap when nothing changed since the last call.
    void refresh();
    // After the statistics shown were replaced by a newer copy.
    void statisticsReplaced();
    // The device and gateway tables as CSV, in their current order.
    std::string deviceCsv() const;
    std::string gatewayCsv() const;
    void setSavePicker(FilePicker picker) { m_savePicker = std::move(picker); }
    // The EUI of the device the chart shows; empty for none.
    const QString& chartedDevice() const { return m_chartedDevice; }

signals:
    // The device the chart shows is another now (empty: none); its points come with the next
    // copy of the statistics.
    void chartedDeviceChanged(const QString& devEui);

private:
    static std::string tableCsv(const QAbstractItemModel& table);
    void exportCsv(const std::string& csv, int rows, const QString& listed);
    void onExported(const Status& written, int rows, const QString& listed, const QString& path);
    void fitToScreen();
    void widenForMarks();
    void showChart();
    const DeviceLink* selectedDevice() const;

    const LinkStatistics& m_statistics;
    const DecodedSeries& m_decoded;
    FilePicker m_savePicker = systemSavePicker();
    std::uint64_t m_shownGeneration = ~std::uint64_t{0};
    DeviceLinkModel* m_deviceModel;
    GatewayLinkModel* m_gatewayModel;
    QSortFilterProxyModel* m_deviceSort;
    QSortFilterProxyModel* m_gatewaySort;
    QTableView* m_deviceView;
    QTableView* m_gatewayView;
    DeviceChart* m_chart;
    DecodedChart* m_decodedChart;
    std::uint64_t m_shownDecoded = ~std::uint64_t{0};
    QLabel* m_note;
    QString m_chartedDevice;
    bool m_fitted = false;
    HandBack<LinkStatisticsWindow> m_handBack{this};
    BackgroundWorker m_fileWorker; // writes the exports; closed first, within its bound
};

} // namespace ambrel
