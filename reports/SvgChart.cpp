/*
 * Draws one device series as a self-contained piece of SVG text. The value and time range is
 * worked out first, and two mappings derived from it place everything else, so points and limits
 * share one scale. Elements are appended back to front: frame, axis labels, limits, line, then
 * markers. The input series is left unchanged and may hold its points in any time order.
 */
#include "reports/SvgChart.h"

#include "plans/Quantity.h"
#include "reports/ReportText.h"

#include <algorithm>
#include <cstdio>

namespace ambrel {

namespace {

// Sizes are in SVG units. The margins leave a plot of 640 - 64 - 16 = 560 by 200 - 24 - 36 = 140;
// the left one holds the value labels, the bottom one the times.
constexpr double kWidth = 640;
constexpr double kHeight = 200;
constexpr double kLeft = 64;
constexpr double kRight = 16;
constexpr double kTop = 24;
constexpr double kBottom = 36;
constexpr std::size_t kMarkedPoints = 300; // more are drawn as a line alone

std::string coordinate(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

} // namespace

// Limits count towards the range as well as points, so a limit far from the measured values still
// lies inside the plot. Without either, the defaults of 0 to 1 remain and are widened like any
// other range.
ChartRange chartRange(const DeviceSeries& series) {
    ChartRange range;
    bool any = false;
    // The first value replaces both defaults; otherwise 0 and 1 would stretch the range of a
    // series lying around -98.
    const auto include = [&](double value) {
        range.low = any ? std::min(range.low, value) : value;
        range.high = any ? std::max(range.high, value) : value;
        any = true;
    };
    for (const SeriesPoint& point : series.points) {
        include(point.value);
    }
    for (const double limit : series.limits) {
        include(limit);
    }
    const double span = range.high - range.low;
    // Values from 100 to 200 get a margin of 8, giving 92 to 208. A flat series at 50 gets 5,
    // giving 45 to 55, and one at 0 gets 1. The range thus has a height even when all values are
    // equal, which the vertical mapping divides by.
    const double margin = span > 0 ? span * 0.08 : std::max(1.0, std::abs(range.high) * 0.1);
    range.low -= margin;
    range.high += margin;
    if (!series.points.empty()) {
        const auto [first, last] = std::minmax_element(
            series.points.begin(), series.points.end(),
            [](const SeriesPoint& a, const SeriesPoint& b) { return a.time < b.time; });
        range.first = first->time.time_since_epoch().count();
        // At least one second of width keeps the horizontal mapping from dividing by zero when all
        // points share one time.
        range.last = std::max(last->time.time_since_epoch().count(), range.first + 1);
    }
    return range;
}

std::string svgChart(const DeviceSeries& series) {
    const ChartRange range = chartRange(series);
    const double plotWidth = kWidth - kLeft - kRight;
    const double plotHeight = kHeight - kTop - kBottom;
    const auto x = [&](WallSeconds time) {
        // The conversion to double comes before the division, as integer division would drop the
        // fraction. The first time lands at 64, the last at 624.
        const double share = double(time.time_since_epoch().count() - range.first) /
                             double(range.last - range.first);
        return kLeft + share * plotWidth;
    };
    const auto y = [&](double value) {
        // SVG's y grows downwards, so the highest value maps to the top: in a range of 92 to 208,
        // 208 lies at 24, 150 at 94 and 92 at 164.
        return kTop + (range.high - value) / (range.high - range.low) * plotHeight;
    };
    std::string svg = "<svg class=\"chart\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
                      coordinate(kWidth) + "\" height=\"" + coordinate(kHeight) +
                      "\" viewBox=\"0 0 " + coordinate(kWidth) + " " + coordinate(kHeight) +
                      "\" role=\"img\" aria-label=\"" + escapeMarkup(series.title) + "\">";
    svg += "<text x=\"" + coordinate(kLeft) + "\" y=\"16\" class=\"title\">" +
           escapeMarkup(series.title) + "</text>";
    svg += "<rect x=\"" + coordinate(kLeft) + "\" y=\"" + coordinate(kTop) + "\" width=\"" +
           coordinate(plotWidth) + "\" height=\"" + coordinate(plotHeight) + "\" class=\"plot\"/>";
    // The value axis: its two ends and its middle.
    for (const double value : {range.high, (range.high + range.low) / 2, range.low}) {
        // Text is placed by its baseline; the 4 units down roughly centre the label on its value.
        svg += "<text x=\"" + coordinate(kLeft - 6) + "\" y=\"" + coordinate(y(value) + 4) +
               "\" class=\"axis\" text-anchor=\"end\">" + numberText(value, 1) + "</text>";
    }
    // Without points the time range holds only placeholders, so no times are shown.
    if (!series.points.empty()) {
        const WallSeconds first{std::chrono::seconds(range.first)};
        const WallSeconds last{std::chrono::seconds(range.last)};
        svg += "<text x=\"" + coordinate(kLeft) + "\" y=\"" + coordinate(kHeight - 12) +
               "\" class=\"axis\">" + escapeMarkup(reportTime(first)) + "</text>";
        svg += "<text x=\"" + coordinate(kWidth - kRight) + "\" y=\"" + coordinate(kHeight - 12) +
               "\" class=\"axis\" text-anchor=\"end\">" + escapeMarkup(reportTime(last)) +
               "</text>";
    }
    for (const double limit : series.limits) {
        svg += "<line class=\"limit\" x1=\"" + coordinate(kLeft) + "\" x2=\"" +
               coordinate(kWidth - kRight) + "\" y1=\"" + coordinate(y(limit)) + "\" y2=\"" +
               coordinate(y(limit)) + "\"/>";
    }
    // Drawn in time order, whatever order the frames came in.
    std::vector<SeriesPoint> points = series.points;
    // The stable sort keeps points of the same second in the order they were added.
    std::stable_sort(points.begin(), points.end(),
                     [](const SeriesPoint& a, const SeriesPoint& b) { return a.time < b.time; });
    // A line needs two points; a single one is visible only through its marker below.
    if (points.size() > 1) {
        svg += "<polyline class=\"line\" points=\"";
        for (const SeriesPoint& point : points) {
            svg += coordinate(x(point.time)) + "," + coordinate(y(point.value)) + " ";
        }
        svg += "\"/>";
    }
    if (points.size() <= kMarkedPoints) {
        for (const SeriesPoint& point : points) {
            svg += "<circle class=\"point\" r=\"2.5\" cx=\"" + coordinate(x(point.time)) +
                   "\" cy=\"" + coordinate(y(point.value)) + "\"/>";
        }
    }
    svg += "</svg>";
    return svg;
}

} // namespace ambrel
