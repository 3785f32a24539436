/*
 * Plots one device's link over time: RSSI, SNR and spreading factor as lines, and lost frames as
 * markers. The constructor creates the four series and their axes once and ties them together;
 * showDevice() then only replaces points, ranges and title, so it can be called again and again.
 * The series share one time axis, and the loss markers also share the RSSI axis because their
 * height is taken from its lower bound.
 */
#include "app/statistics/DeviceChart.h"

#include "app/PlainText.h"
#include "app/statistics/ChartLine.h"
#include "core/QtText.h"

#include <QChart>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QLineSeries>
#include <QScatterSeries>
#include <QValueAxis>
#include <algorithm>

namespace ambrel {
namespace {

double chartTime(WallSeconds time) {
    // Seconds to milliseconds, the unit in which a QDateTimeAxis places its values.
    return static_cast<double>(time.time_since_epoch().count()) * 1000;
}

} // namespace

DeviceChart::DeviceChart(QWidget* parent)
    // Given its chart from the start: a chart set later leaves the default one behind.
    : QChartView(new QChart, parent), m_rssiSeries(new QLineSeries), m_snrSeries(new QLineSeries),
      m_lostSeries(new QScatterSeries), m_sfSeries(new QLineSeries), m_timeAxis(new QDateTimeAxis),
      m_rssiAxis(new QValueAxis), m_snrAxis(new QValueAxis), m_sfAxis(new QValueAxis) {
    setObjectName(QStringLiteral("linkChart"));
    m_rssiSeries->setName(QStringLiteral("RSSI"));
    m_snrSeries->setName(QStringLiteral("SNR"));
    m_lostSeries->setName(QStringLiteral("丢失"));
    m_lostSeries->setMarkerSize(9);
    m_sfSeries->setName(QStringLiteral("扩频因子"));
    QChart* chart = this->chart();
    for (QAbstractSeries* series : std::initializer_list<QAbstractSeries*>{
             m_rssiSeries, m_snrSeries, m_lostSeries, m_sfSeries}) {
        // The chart takes ownership here, and this has to happen before the axes are attached
        // below.
        chart->addSeries(series);
    }
    m_timeAxis->setFormat(QStringLiteral("HH:mm:ss"));
    m_timeAxis->setTitleText(QStringLiteral("时间"));
    m_rssiAxis->setTitleText(QStringLiteral("RSSI (dBm)"));
    m_snrAxis->setTitleText(QStringLiteral("SNR (dB)"));
    m_sfAxis->setTitleText(QStringLiteral("SF"));
    m_sfAxis->setRange(5, 12);
    // Eight ticks over 5 to 12 put one on each whole spreading factor.
    m_sfAxis->setTickCount(8);
    m_sfAxis->setLabelFormat(QStringLiteral("%d"));
    chart->addAxis(m_timeAxis, Qt::AlignBottom);
    chart->addAxis(m_rssiAxis, Qt::AlignLeft);
    chart->addAxis(m_snrAxis, Qt::AlignRight);
    chart->addAxis(m_sfAxis, Qt::AlignRight);
    const auto attach = [this](QAbstractSeries* series, QValueAxis* axis) {
        series->attachAxis(m_timeAxis);
        series->attachAxis(axis);
    };
    attach(m_rssiSeries, m_rssiAxis);
    attach(m_lostSeries, m_rssiAxis);
    attach(m_snrSeries, m_snrAxis);
    attach(m_sfSeries, m_sfAxis);
    // The legend beside the plot, not above it: the height goes to the axes and their labels.
    chart->legend()->setAlignment(Qt::AlignRight);
    chart->setMargins(QMargins(4, 4, 4, 4));
    setRenderHint(QPainter::Antialiasing);
    showDevice(nullptr);
}

// Null clears the lines, since the four lists stay empty, and leaves the time axis at its last
// range.
void DeviceChart::showDevice(const DeviceLink* device) {
    QList<QPointF> rssi;
    QList<QPointF> snr;
    QList<QPointF> lost;
    QList<QPointF> sf;
    double low = -140;
    double high = 0;
    if (device != nullptr) {
        // Five dB of room around the measured values: RSSI from -110 to -70 gives -115 to -65.
        // Without a measurement the defaults of -140 and 0 stand.
        low = device->rssi.count ? device->rssi.min - 5 : low;
        high = device->rssi.count ? device->rssi.max + 5 : high;
        for (const LinkPoint& point : device->points) {
            const double at = chartTime(point.time);
            // A point without reception adds nothing to RSSI or SNR, but can still mark a loss or
            // a spreading factor.
            if (point.hasReception) {
                rssi.append({at, point.rssi});
                snr.append({at, point.snr});
            }
            if (point.lostBefore > 0) {
                // Just above the axis' lower bound, so the markers line up along the bottom: at
                // -114 when the range starts at -115.
                lost.append({at, low + 1});
            }
            if (point.spreadingFactor != 0) {
                sf.append({at, static_cast<double>(point.spreadingFactor)});
            }
        }
        chart()->setTitle(
            QStringLiteral("终端 %1").arg(escapedForRichText(fromUtf8(device->devEui))));
        const auto seconds = [](WallSeconds t) { return t.time_since_epoch().count(); };
        // Kept at least one second wide, as a device heard at a single instant would otherwise
        // give the axis an empty range.
        m_timeAxis->setRange(QDateTime::fromSecsSinceEpoch(seconds(device->earliest)),
                             QDateTime::fromSecsSinceEpoch(
                                 std::max(seconds(device->latest), seconds(device->earliest) + 1)));
        m_snrAxis->setRange(device->snr.count ? device->snr.min - 2 : -20,
                            device->snr.count ? device->snr.max + 2 : 15);
    } else {
        chart()->setTitle(QStringLiteral("选择一个终端以显示其 RSSI、SNR 与扩频因子"));
    }
    m_rssiAxis->setRange(low, high);
    // Has to follow setRange(), because it rounds the range set at that moment.
    m_rssiAxis->applyNiceNumbers(); // ticks at round values
    m_snrAxis->applyNiceNumbers();
    showLine(*m_rssiSeries, std::move(rssi));
    showLine(*m_snrSeries, std::move(snr));
    // Goes past showLine(), which hides the points of long lines: a scatter series has nothing but
    // its points to show. Beyond 4096 losses, those in one time bucket merge into a single marker,
    // as they all have the same height.
    m_lostSeries->replace(chartLine(std::move(lost)));
    showLine(*m_sfSeries, std::move(sf));
}

} // namespace ambrel
