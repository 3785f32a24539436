#pragma once

#include "stats/LinkStatistics.h"

#include <QChartView>

class QDateTimeAxis;
class QLineSeries;
class QScatterSeries;
class QValueAxis;

namespace ambrel {

// The chart of one device over time: the RSSI and SNR of its frames on axes of their own, its
// lost frames marked, and the spreading factor of each frame (ADR at work). Points are drawn in
// time order whatever order the frames came in.
class DeviceChart : public QChartView {
    Q_OBJECT

public:
    explicit DeviceChart(QWidget* parent = nullptr);

    // None: an empty chart asking for a device.
    void showDevice(const DeviceLink* device);

private:
    QLineSeries* m_rssiSeries;
    QLineSeries* m_snrSeries;
    QScatterSeries* m_lostSeries;
    QLineSeries* m_sfSeries;
    QDateTimeAxis* m_timeAxis;
    QValueAxis* m_rssiAxis;
    QValueAxis* m_snrAxis;
    QValueAxis* m_sfAxis;
};

} // namespace ambrel
