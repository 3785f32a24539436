/*
 * Builds the whole report page as one HTML string with its style sheet and charts inside it.
 * htmlReport writes the title, the conclusion and the head table, then a summary of the listed
 * devices, the baseline comparison if there is one, and a section for each of the first
 * kMaxDetailedDevices listed devices. Summary and sections work from the same vector, and a
 * device's position in it joins the summary link to the section's id. The helpers return finished
 * fragments and keep no state between calls; verdict texts are escaped on the way in, while charts
 * are inserted as ready markup.
 */
#include "plans/RunFigures.h"
#include "reports/Report.h"
#include "reports/ReportText.h"
#include "reports/SvgChart.h"

namespace ambrel {

namespace {

// Placed in the page's style element as it stands. Class names such as head, verdict, evidence and
// charts are written by the functions below, so renaming one here means renaming it there too.
const char* const kStyle = R"(
body { font-family: "WenQuanYi Micro Hei", "Noto Sans CJK SC", "Microsoft YaHei", sans-serif;
       margin: 24px; color: #222; }
h1 { font-size: 22px; } h2 { font-size: 18px; margin-top: 28px; } h3 { font-size: 15px; }
table { border-collapse: collapse; margin: 8px 0; }
th, td { border: 1px solid #ccc; padding: 4px 8px; text-align: left; vertical-align: top;
         font-size: 13px; }
th { background: #f2f2f2; }
table.head th { width: 7em; }
.pass { color: #1a7f37; } .fail { color: #c62828; font-weight: bold; }
.pending { color: #8a6d00; } .nodata { color: #666; }
td.pass, td.fail, td.pending, td.nodata { white-space: nowrap; }
p.verdict { font-size: 18px; }
ul.evidence { margin: 0; padding-left: 16px; }
.charts { display: flex; flex-wrap: wrap; gap: 8px; }
svg.chart { border: 1px solid #ddd; background: #fff; }
svg .title { font-size: 12px; font-weight: bold; fill: #222; }
svg .axis { font-size: 10px; fill: #555; }
svg .plot { fill: none; stroke: #bbb; }
svg .line { fill: none; stroke: #1565c0; stroke-width: 1.2; }
svg .point { fill: #1565c0; }
svg .limit { stroke: #c62828; stroke-dasharray: 5 3; }
footer { margin-top: 32px; font-size: 12px; color: #666; }
)";

// Escapes the text itself, so callers pass it raw; text escaped beforehand would show its entities
// to the reader. The class name is not escaped and has to be plain attribute text.
std::string cell(std::string_view text, std::string_view cssClass = {}) {
    std::string html = cssClass.empty() ? "<td>" : "<td class=\"" + std::string(cssClass) + "\">";
    return html + escapeMarkup(text) + "</td>";
}

std::string stateCell(VerdictState state) {
    return cell(stateText(state), stateClass(state));
}

// headRows decides which rows there are and in what order. The PDF report prints the same rows, so
// a change there shows in both.
std::string headTable(const PlanVerdicts& verdicts, const ReportInfo& info) {
    std::string html = "<table class=\"head\">";
    for (const auto& [label, value] : headRows(verdicts, info)) {
        html += "<tr><th>" + escapeMarkup(label) + "</th>" + cell(value) + "</tr>";
    }
    return html + "</table>";
}

// The position in devices becomes the number in the link, so this must be the same vector, in the
// same order, that htmlReport numbers its sections by. The last column joins the titles of
// expectations in state Failed only; pending ones and ones without data are not named there.
std::string summaryTable(const std::vector<const DeviceVerdict*>& devices) {
    std::string html = "<table id=\"summary\"><thead><tr><th>终端EUI</th><th>名称</th>"
                       "<th>帧数</th><th>结论</th><th>失败的期望</th></tr></thead><tbody>";
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const DeviceVerdict& device = *devices[i];
        std::string failed;
        for (const ExpectationVerdict& expectation : device.expectations) {
            if (expectation.state == VerdictState::Failed) {
                failed += (failed.empty() ? "" : "、") + expectation.title;
            }
        }
        // Devices past the limit have no section, so their EUI stays plain text instead of a link
        // that leads nowhere. With a limit of 2, positions 0 and 1 would link to dev-0 and dev-1,
        // and position 2 would not link.
        const std::string link =
            i < kMaxDetailedDevices
                ? "<a href=\"#dev-" + std::to_string(i) + "\">" + escapeMarkup(device.eui) + "</a>"
                : escapeMarkup(device.eui);
        // The link is markup already, with its text escaped, so it is wrapped by hand; cell would
        // escape it again.
        html += "<tr><td>" + link + "</td>" + cell(device.name) +
                cell(std::to_string(device.frames)) + stateCell(device.overall()) + cell(failed) +
                "</tr>";
    }
    return html + "</tbody></table>";
}

// Returns a complete table cell, so the caller must not wrap it in another.
std::string evidenceList(const ExpectationVerdict& expectation) {
    if (expectation.evidence.empty()) {
        return "<td></td>";
    }
    std::string html = "<td><ul class=\"evidence\">";
    for (const EvidenceFrame& frame : expectation.evidence) {
        html += "<li>" + escapeMarkup(evidenceText(frame)) + "</li>";
    }
    // The count can exceed the frames kept as evidence, and then a last item gives the total. With
    // 5 frames kept and a count of 12 the list has six items; with 5 and 5 it has five.
    if (expectation.evidenceCount > expectation.evidence.size()) {
        html += "<li>共 " + std::to_string(expectation.evidenceCount) + " 次</li>";
    }
    return html + "</ul></td>";
}

// The number has to be the device's position in the listed devices, because the summary links to
// the id made from it.
std::string deviceSection(const DeviceVerdict& device, std::size_t number) {
    std::string html = "<section class=\"device\" id=\"dev-" + std::to_string(number) + "\">";
    html += "<h3>" + escapeMarkup(device.eui) +
            (device.name.empty() ? "" : " " + escapeMarkup(device.name)) + " — <span class=\"" +
            std::string(stateClass(device.overall())) + "\">" +
            std::string(stateText(device.overall())) + "</span>(" + std::to_string(device.frames) +
            " 帧)</h3>";
    html += "<table class=\"verdicts\"><thead><tr><th>期望</th><th>要求</th><th>实测</th>"
            "<th>结论</th><th>说明</th><th>证据</th></tr></thead><tbody>";
    for (const ExpectationVerdict& expectation : device.expectations) {
        // The key is not shown, but it identifies the row independently of the title's wording.
        html += "<tr data-key=\"" + escapeMarkup(expectation.key) + "\">" +
                cell(expectation.title) + cell(expectation.expected) + cell(expectation.measured) +
                stateCell(expectation.state) + cell(expectation.reason) +
                evidenceList(expectation) + "</tr>";
    }
    html += "</tbody></table>";
    // Collected before the container is written, so a device whose series have no points gets no
    // empty chart box.
    std::string charts;
    for (const DeviceSeries& series : device.series) {
        if (!series.points.empty()) {
            charts += svgChart(series);
        }
    }
    if (!charts.empty()) {
        html += "<div class=\"charts\">" + charts + "</div>";
    }
    return html + "</section>";
}

std::string comparisonSection(const BaselineComparison& comparison) {
    std::string html = "<h2>与基线比较</h2><p>基线:" + escapeMarkup(comparison.baselineName) +
                       "</p><table id=\"baseline\"><thead><tr><th>终端EUI</th><th>指标</th>"
                       "<th>基线</th><th>本次</th><th>变化</th><th>限度</th><th>结论</th></tr>"
                       "</thead><tbody>";
    for (const DeviceComparison& device : comparison.devices) {
        // A device of one run has nothing to be compared with. Its single note spans the six
        // columns after the EUI, which keeps the row as wide as the seven headings.
        if (!device.inBaseline || !device.inRun) {
            html += "<tr>" + cell(device.eui) + "<td colspan=\"6\">" +
                    (device.inRun ? "只在本次运行中" : "只在基线中") + "</td></tr>";
            continue;
        }
        for (const FigureChange& figure : device.figures) {
            const VerdictState state = figure.failed ? VerdictState::Failed : VerdictState::Passed;
            // Without a limit the change is only information: state would read Passed here, so the
            // verdict cell is left empty instead.
            html += "<tr>" + cell(device.eui) + cell(figure.figure) + cell(figure.before) +
                    cell(figure.after) + cell(figure.change) + cell(figure.limit) +
                    (figure.limit.empty() ? cell("") : stateCell(state)) + "</tr>";
        }
    }
    return html + "</tbody></table>";
}

} // namespace

std::string htmlReport(const PlanVerdicts& verdicts, const ReportInfo& info) {
    const std::string title =
        "测试报告:" + (verdicts.planName.empty() ? std::string("(未命名)") : verdicts.planName);
    const bool passed = reportPassed(verdicts, info);
    std::string html = "<!DOCTYPE html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\">"
                       "<title>" +
                       escapeMarkup(title) + "</title><style>" + kStyle + "</style></head><body>";
    html += "<h1>" + escapeMarkup(title) + "</h1>";
    html += "<p class=\"verdict " + std::string(passed ? "pass" : "fail") +
            "\" id=\"overall\">结论:" + escapeMarkup(overallText(verdicts, info)) + "</p>";
    html += headTable(verdicts, info);
    const std::vector<const DeviceVerdict*> devices = listedDevices(verdicts);
    html += "<h2>终端汇总</h2>" + summaryTable(devices);
    // Says how many devices the page leaves out, so that a shortened summary is not taken for the
    // full result. With 620 devices and 500 listed it reports 120.
    if (devices.size() < verdicts.devices.size()) {
        html += "<p>另有 " + std::to_string(verdicts.devices.size() - devices.size()) +
                " 个终端未列出,全部结果见 JSON 或 JUnit 报告。</p>";
    }
    if (info.baseline != nullptr) {
        html += comparisonSection(*info.baseline);
    }
    html += "<h2>各终端的期望</h2>";
    // Both bounds are needed: there may be fewer devices than the limit, and the limit must match
    // the one summaryTable uses for its links.
    for (std::size_t i = 0; i < devices.size() && i < kMaxDetailedDevices; ++i) {
        html += deviceSection(*devices[i], i);
    }
    html += "<footer>由 Ambrel " + escapeMarkup(info.version) + " 生成</footer></body></html>\n";
    return html;
}

} // namespace ambrel
