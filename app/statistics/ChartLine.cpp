/*
 * Prepares points for drawing: sorts them by time, thins a long line to the extremes of each time
 * bucket, and decides whether the points get markers. showLine() passes its points through
 * chartLine() and then replaces the series' content.
 */
#include "app/statistics/ChartLine.h"

#include <QXYSeries>
#include <algorithm>
#include <cmath>

namespace ambrel {

QList<QPointF> chartLine(QList<QPointF> points, qsizetype buckets) {
    const auto byTime = [](const QPointF& a, const QPointF& b) { return a.x() < b.x(); };
    // Frames read from a file, or a clock step, arrive out of time order.
    if (!std::is_sorted(points.begin(), points.end(), byTime)) {
        // Stable, so points of the same instant keep their order of arrival.
        std::stable_sort(points.begin(), points.end(), byTime);
    }
    // With the default 2048 buckets, up to 4096 points pass unthinned.
    if (points.size() <= 2 * buckets) {
        return points;
    }
    const double first = points.front().x();
    const double span = points.back().x() - first;
    const auto bucketOf = [&](const QPointF& p) {
        // The last point's ratio is exactly 1, which would land one past the last bucket without
        // the min. With no span, all points share bucket 0.
        return span > 0 ? std::min<qsizetype>(buckets - 1,
                                              static_cast<qsizetype>((p.x() - first) / span *
                                                                     static_cast<double>(buckets)))
                        : 0;
    };
    QList<QPointF> thinned;
    thinned.reserve(2 * buckets);
    for (qsizetype start = 0; start < points.size();) {
        const qsizetype bucket = bucketOf(points[start]);
        qsizetype low = start;
        qsizetype high = start;
        qsizetype end = start + 1;
        for (; end < points.size() && bucketOf(points[end]) == bucket; ++end) {
            low = points[end].y() < points[low].y() ? end : low;
            high = points[end].y() > points[high].y() ? end : high;
        }
        // The earlier extreme goes first to keep time order; a flat bucket gives a single point.
        thinned.append(points[std::min(low, high)]);
        if (low != high) {
            thinned.append(points[std::max(low, high)]);
        }
        start = end;
    }
    return thinned;
}

void showLine(QXYSeries& series, QList<QPointF> points) {
    QList<QPointF> line = chartLine(std::move(points));
    // The count after thinning decides, not the count passed in.
    series.setPointsVisible(line.size() <= kMostMarkedPoints);
    series.replace(line);
}

} // namespace ambrel
