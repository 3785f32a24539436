#pragma once

#include "app/FilePicker.h"
#include "stats/LinkStatistics.h"

#include <QDialog>

class QChart;
class QChartView;
class QDateTimeAxis;
class QLineSeries;
class QScatterSeries;
class QSortFilterProxyModel;
class QTableView;
class QValueAxis;

namespace ambrel {

class DeviceLinkModel;
class GatewayLinkModel;

// "链路统计": a window of its own with link quality per device and per gateway, and a chart of
// the selected device's RSSI and SNR over time with its lost frames marked. It shows the
// statistics the main window keeps; refresh() brings it up to date.
class LinkStatisticsWindow : public QDialog {
    Q_OBJECT

public:
    LinkStatisticsWindow(const LinkStatistics& statistics, QWidget* owner);

    // Cheap when nothing changed since the last call.
    void refresh();
    // The device table as CSV, in its current order.
    std::string deviceCsv() const;
    void setSavePicker(FilePicker picker) { m_savePicker = std::move(picker); }

private:
    void exportDevices();
    void showChart();
    const DeviceLink* selectedDevice() const;

    const LinkStatistics& m_statistics;
    FilePicker m_savePicker = systemSavePicker();
    std::uint64_t m_shownGeneration = ~std::uint64_t{0};
    DeviceLinkModel* m_deviceModel;
    GatewayLinkModel* m_gatewayModel;
    QSortFilterProxyModel* m_deviceSort;
    QSortFilterProxyModel* m_gatewaySort;
    QTableView* m_deviceView;
    QTableView* m_gatewayView;
    QChartView* m_chartView;
    QLineSeries* m_rssiSeries;
    QLineSeries* m_snrSeries;
    QScatterSeries* m_lostSeries;
    QDateTimeAxis* m_timeAxis;
    QValueAxis* m_rssiAxis;
    QValueAxis* m_snrAxis;
};

} // namespace ambrel
