#pragma once

#include "plans/Verdict.h"

#include <string>

namespace ambrel {

// A series over time as an inline SVG element: the line, a marker per point (a single point
// shows), the plan's limits as dashed lines, the value axis and the first and last times.
std::string svgChart(const DeviceSeries& series);

// The value range a chart spans: its points and limits, a little beyond.
struct ChartRange {
    double low = 0;
    double high = 1;
    std::int64_t first = 0; // seconds since the epoch
    std::int64_t last = 1;
};
ChartRange chartRange(const DeviceSeries& series);

} // namespace ambrel
