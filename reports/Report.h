#pragma once

#include "core/Result.h"
#include "core/Time.h"
#include "plans/Verdict.h"

#include <optional>
#include <string>
#include <vector>

namespace ambrel {

struct BaselineComparison;

// When and where a plan ran, for the head of every report.
struct ReportInfo {
    std::string planFile;
    std::string source;       // "mqtt://host:1883" or "记录 run.jsonl"
    std::string version;      // Ambrel's
    bool interrupted = false; // stopped before its end: what was seen so far
    std::optional<std::chrono::seconds> plannedDuration; // of a live run with an end
    // What limits what the run heard (a lost connection, capture lines that could not be
    // read), each a line said at the head of every report.
    std::vector<std::string> runNotes;
    const BaselineComparison* baseline = nullptr;
};

enum class ReportFormat { Html, Pdf, Junit, Json };

// The format a file name asks for by its extension (".html"/".htm", ".pdf", ".xml", ".json"),
// or the given one when it has none of them.
ReportFormat reportFormatOf(const std::string& path, ReportFormat otherwise);

// The report as one self-contained HTML page: inline style and SVG charts, nothing fetched, so
// it opens on a lab PC with no network.
std::string htmlReport(const PlanVerdicts& verdicts, const ReportInfo& info);
// JUnit XML as CI tools read it: a test suite per device, a test case per expectation named
// <eui>.<expectation>; an expectation that did not pass is a failure with measured and expected.
std::string junitReport(const PlanVerdicts& verdicts, const ReportInfo& info);
// The verdicts as data.
std::string jsonReport(const PlanVerdicts& verdicts, const ReportInfo& info);
// The PDF of the HTML report's content. Needs a QGuiApplication (the offscreen platform will
// do) for its fonts.
Result<std::string> pdfReport(const PlanVerdicts& verdicts, const ReportInfo& info);

// Writes the report in `format` to `path`, replacing it only once it is whole: a failure
// leaves no partial file.
Status writeReport(const std::string& path, ReportFormat format, const PlanVerdicts& verdicts,
                   const ReportInfo& info);

// How many devices the HTML and PDF reports show in detail; the summary lists every device up
// to kMaxListedDevices, failed ones first. The JSON and JUnit files hold every device.
inline constexpr std::size_t kMaxDetailedDevices = 500;
inline constexpr std::size_t kMaxListedDevices = 10'000;

} // namespace ambrel
