#pragma once

#include <QList>
#include <QPointF>

class QXYSeries;

namespace ambrel {

// How many buckets of time a long line is thinned to: two points each are more than a plot as
// wide as a screen has pixels.
inline constexpr qsizetype kChartBuckets = 2048;
// Markers on every point show a single frame; on thousands they are a smear that takes the
// chart a tenth of a second to paint.
inline constexpr qsizetype kMostMarkedPoints = 500;

// The points in time order, thinned when there are more than two per bucket of time: each
// bucket keeps its lowest and its highest point, in time order, so the line looks the same and
// its spikes stay.
QList<QPointF> chartLine(QList<QPointF> points, qsizetype buckets = kChartBuckets);

// Gives the series the chart line of `points`, with markers when they are few.
void showLine(QXYSeries& series, QList<QPointF> points);

} // namespace ambrel
