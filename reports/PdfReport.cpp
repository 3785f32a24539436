/*
 * Renders the report to PDF bytes with Qt. pdfReport first builds the document as rich-text HTML
 * with its styling inline; meanwhile deviceMarkup paints the charts as images and registers them
 * with the QTextDocument under the names its markup uses. The document is then laid out for a
 * QPdfWriter and printed into a memory buffer. The order counts: images, paint device and page
 * size are in place before the HTML is set. Fonts and painting need a QGuiApplication, and without
 * one an error is returned. Only failed devices get a detailed section.
 */
#include "core/QtText.h"
#include "plans/Quantity.h"
#include "plans/RunFigures.h"
#include "reports/Report.h"
#include "reports/ReportText.h"
#include "reports/SvgChart.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QPageLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <QTextDocument>
#include <QUrl>
#include <algorithm>

namespace ambrel {

namespace {

// The PDF shows what the HTML page shows, laid out by Qt's rich text (which draws no SVG):
// the charts are pictures painted here.
constexpr int kChartWidth = 1280;
// The picture has far more pixels than the 248 units it is shown at, about five to one, so it
// stays sharp when printed or enlarged.
constexpr int kChartHeight = 400;
constexpr const char* kFont = "WenQuanYi Micro Hei";
// Points at the page's resolution below: the text column of A4 is about 510.
constexpr int kShownChartWidth = 248;
// At 72 dots per inch one pixel is one point, so widths in the markup are points. A4 less two
// margins of 15 mm leaves 180 mm, about 510, which holds two charts of 248.
constexpr int kPageResolution = 72;

// For EUIs, which would be hard to read if a narrow column broke them. Like td it escapes the text
// itself.
std::string nowrap(std::string_view text) {
    return "<td style=\"white-space:nowrap\">" + escapeMarkup(text) + "</td>";
}

// The same colours as the classes in the HTML report's style sheet, written out because the markup
// here is styled inline. Change both together.
const char* stateColour(VerdictState state) {
    switch (state) {
    case VerdictState::Passed:
        return "#1a7f37";
    case VerdictState::Failed:
        return "#c62828";
    case VerdictState::Pending:
        return "#8a6d00";
    case VerdictState::NoData:
        return "#666666";
    }
    return "#000000";
}

std::string stateMarkup(VerdictState state) {
    return "<span style=\"color:" + std::string(stateColour(state)) + "; font-weight:bold\">" +
           std::string(stateText(state)) + "</span>";
}

QImage chartImage(const DeviceSeries& series) {
    QImage image(kChartWidth, kChartHeight, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QFont font(kFont);
    font.setPixelSize(20);
    painter.setFont(font);
    const ChartRange range = chartRange(series);
    // The margins leave room for the value labels on the left, the title above and the times
    // below. The plot runs from 130 to 1250 across and from 50 to 330 down.
    const QRectF plot(130, 50, kChartWidth - 160, kChartHeight - 120);
    // Places a time by its share of the range: with a range of 0 to 100 s, 25 s lies at 130 + 0.25
    // * 1120 = 410. It divides by the span, so the first and last time must differ.
    const auto x = [&](WallSeconds time) {
        return plot.left() + double(time.time_since_epoch().count() - range.first) /
                                 double(range.last - range.first) * plot.width();
    };
    // Turned over, because pixel rows grow downwards: the high end lies at 50 and the low end at
    // 330. With a range of 0 to 10 the value 5 lies at 190. High and low must differ here too.
    const auto y = [&](double value) {
        return plot.top() + (range.high - value) / (range.high - range.low) * plot.height();
    };
    painter.setPen(Qt::black);
    painter.drawText(QPointF(plot.left(), 32), fromUtf8(series.title));
    painter.setPen(QColor("#bbbbbb"));
    painter.drawRect(plot);
    painter.setPen(QColor("#555555"));
    // Labels the top, middle and bottom of the plot. Each box is 28 high and centred on its value,
    // and ends 10 pixels left of the frame.
    for (const double value : {range.high, (range.high + range.low) / 2, range.low}) {
        painter.drawText(QRectF(0, y(value) - 14, plot.left() - 10, 28),
                         Qt::AlignRight | Qt::AlignVCenter, fromUtf8(numberText(value, 1)));
    }
    // Without points there are no times worth naming.
    if (!series.points.empty()) {
        painter.drawText(QPointF(plot.left(), kChartHeight - 30),
                         fromUtf8(reportTime(WallSeconds(std::chrono::seconds(range.first)))));
        painter.drawText(QRectF(plot.left(), kChartHeight - 52, plot.width(), 30),
                         Qt::AlignRight | Qt::AlignVCenter,
                         fromUtf8(reportTime(WallSeconds(std::chrono::seconds(range.last)))));
    }
    painter.setPen(QPen(QColor("#c62828"), 2, Qt::DashLine));
    for (const double limit : series.limits) {
        painter.drawLine(QPointF(plot.left(), y(limit)), QPointF(plot.right(), y(limit)));
    }
    std::vector<SeriesPoint> points = series.points;
    // The line joins points in the order given, so unsorted times would make it run backwards. The
    // sort works on a copy, as the series is const, and being stable it keeps points of equal time
    // in their order.
    std::stable_sort(points.begin(), points.end(),
                     [](const SeriesPoint& a, const SeriesPoint& b) { return a.time < b.time; });
    QPainterPath line;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const QPointF at(x(points[i].time), y(points[i].value));
        if (i == 0) {
            line.moveTo(at);
        } else {
            line.lineTo(at);
        }
    }
    painter.setPen(QPen(QColor("#1565c0"), 2));
    painter.drawPath(line);
    // With more points the dots would run together and hide the line. The brush is set only now:
    // set before drawPath, it would fill the area under the line as well.
    if (points.size() <= 300) {
        painter.setBrush(QColor("#1565c0"));
        for (const SeriesPoint& point : points) {
            painter.drawEllipse(QPointF(x(point.time), y(point.value)), 4, 4);
        }
    }
    return image;
}

std::string td(std::string_view text) {
    return "<td>" + escapeMarkup(text) + "</td>";
}

// Returns the device's markup and, as a side effect, adds its chart pictures to document, which
// must be the one the markup is later set on. The counter is shared by all calls, so names stay
// unique across devices.
std::string deviceMarkup(const DeviceVerdict& device, QTextDocument& document,
                         std::size_t& charts) {
    std::string html = "<h3>" + escapeMarkup(device.eui) + " " + escapeMarkup(device.name) + " — " +
                       stateMarkup(device.overall()) + "(" + std::to_string(device.frames) +
                       " 帧)</h3>";
    html +=
        "<table border=\"1\" cellspacing=\"0\" cellpadding=\"3\" width=\"100%\">"
        "<tr><th>期望</th><th>要求</th><th>实测</th><th>结论</th><th>说明</th><th>证据</th></tr>";
    for (const ExpectationVerdict& expectation : device.expectations) {
        std::string evidence;
        for (const EvidenceFrame& frame : expectation.evidence) {
            evidence += (evidence.empty() ? "" : "<br>") + escapeMarkup(evidenceText(frame));
        }
        if (expectation.evidenceCount > expectation.evidence.size()) {
            evidence += "<br>共 " + std::to_string(expectation.evidenceCount) + " 次";
        }
        html += "<tr>" + td(expectation.title) + td(expectation.expected) +
                td(expectation.measured) + "<td>" + stateMarkup(expectation.state) + "</td>" +
                td(expectation.reason) + "<td>" + evidence + "</td></tr>";
    }
    html += "</table>";
    // Two charts side by side, each keeping the picture's proportions.
    std::string row;
    int inRow = 0;
    for (const DeviceSeries& series : device.series) {
        if (series.points.empty()) {
            continue;
        }
        const QString name = QStringLiteral("chart://%1").arg(charts++);
        document.addResource(QTextDocument::ImageResource, QUrl(name), chartImage(series));
        // Multiplying before dividing matters in whole numbers: 248 * 400 / 1280 gives 77, while
        // 400 / 1280 alone would be 0.
        row += "<td><img src=\"" + name.toStdString() + "\" width=\"" +
               std::to_string(kShownChartWidth) + "\" height=\"" +
               std::to_string(kShownChartWidth * kChartHeight / kChartWidth) + "\"></td>";
        // A row is written out when it has two charts. An odd last chart is left in row and
        // written after the loop.
        if (++inRow == 2) {
            html += "<table cellspacing=\"4\"><tr>" + row + "</tr></table>";
            row.clear();
            inRow = 0;
        }
    }
    if (!row.empty()) {
        html += "<table cellspacing=\"4\"><tr>" + row + "</tr></table>";
    }
    return html;
}

} // namespace

Result<std::string> pdfReport(const PlanVerdicts& verdicts, const ReportInfo& info) {
    // The cast gives null both when there is no application object and when it is a
    // QCoreApplication without graphics.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
        return Error{"无法生成 PDF:没有图形环境"};
    }
    QTextDocument document;
    QFont font(kFont);
    font.setPointSize(9);
    document.setDefaultFont(font);
    std::string html = "<h1>测试报告:" + escapeMarkup(verdicts.planName) + "</h1>";
    html += "<p style=\"font-size:14pt\">结论:<span style=\"color:" +
            std::string(reportPassed(verdicts, info) ? "#1a7f37" : "#c62828") + "\">" +
            escapeMarkup(overallText(verdicts, info)) + "</span></p>";
    html += "<table border=\"1\" cellspacing=\"0\" cellpadding=\"3\">";
    for (const auto& [label, value] : headRows(verdicts, info)) {
        html += "<tr><th align=\"left\">" + escapeMarkup(label) + "</th>" + td(value) + "</tr>";
    }
    html += "</table><h2>终端汇总</h2>"
            "<table border=\"1\" cellspacing=\"0\" cellpadding=\"3\">"
            "<tr><th>终端EUI</th><th>名称</th><th>帧数</th><th>结论</th><th>失败的期望</th></tr>";
    const std::vector<const DeviceVerdict*> devices = listedDevices(verdicts);
    for (const DeviceVerdict* device : devices) {
        std::string failed;
        for (const ExpectationVerdict& expectation : device->expectations) {
            if (expectation.state == VerdictState::Failed) {
                failed += (failed.empty() ? "" : "、") + expectation.title;
            }
        }
        html += "<tr>" + nowrap(device->eui) + td(device->name) +
                td(std::to_string(device->frames)) + "<td>" + stateMarkup(device->overall()) +
                "</td>" + td(failed) + "</tr>";
    }
    html += "</table>";
    if (info.baseline != nullptr) {
        html +=
            "<h2>与基线比较</h2><p>基线:" + escapeMarkup(info.baseline->baselineName) +
            "</p><table border=\"1\" cellspacing=\"0\" cellpadding=\"3\"><tr><th>终端EUI</th>"
            "<th>指标</th><th>基线</th><th>本次</th><th>变化</th><th>限度</th><th>结论</th></tr>";
        for (const DeviceComparison& device : info.baseline->devices) {
            if (!device.inBaseline || !device.inRun) {
                html += "<tr>" + nowrap(device.eui) + "<td colspan=\"6\">" +
                        (device.inRun ? "只在本次运行中" : "只在基线中") + "</td></tr>";
                continue;
            }
            for (const FigureChange& figure : device.figures) {
                const VerdictState state =
                    figure.failed ? VerdictState::Failed : VerdictState::Passed;
                // As in the HTML report, a figure without a limit gets no verdict.
                html += "<tr>" + nowrap(device.eui) + td(figure.figure) + td(figure.before) +
                        td(figure.after) + td(figure.change) + td(figure.limit) + "<td>" +
                        (figure.limit.empty() ? std::string() : stateMarkup(state)) + "</td></tr>";
            }
        }
        html += "</table>";
    }
    // The details of the devices that failed; the others are in the summary with their
    // verdict (the HTML report details every device).
    html += "<h2>失败的终端</h2>";
    std::size_t charts = 0;
    std::size_t detailed = 0;
    for (const DeviceVerdict* device : devices) {
        // Skips devices that did not fail, and once the limit is reached all the rest. Failed
        // devices beyond it still have their row in the summary if they are listed there.
        if (device->overall() != VerdictState::Failed || detailed == kMaxDetailedDevices) {
            continue;
        }
        html += deviceMarkup(*device, document, charts);
        ++detailed;
    }
    if (detailed == 0) {
        html += "<p>没有失败的终端。</p>";
    }
    html += "<p style=\"color:#666\">由 Ambrel " + escapeMarkup(info.version) + " 生成</p>";
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setPageMargins(QMarginsF(15, 15, 15, 15), QPageLayout::Millimeter);
        writer.setResolution(kPageResolution);
        writer.setTitle(fromUtf8("测试报告:" + verdicts.planName));
        writer.setCreator(fromUtf8("Ambrel " + info.version));
        // Laid out for the page, not for whatever screen the program has: the window's PDF
        // and ambrel-check's are the same document.
        document.documentLayout()->setPaintDevice(&writer);
        // Measured at the writer's own resolution, so the text area matches the printable part of
        // the page and the document breaks into pages there.
        document.setPageSize(writer.pageLayout().paintRectPixels(kPageResolution).size());
        // Set last, after the device, the page size and the pictures the markup refers to by name.
        document.setHtml(fromUtf8(html));
        document.print(&writer);
    }
    return bytes.toStdString();
}

} // namespace ambrel
