/*
 * Writes the verdicts of a run as one JSON object followed by a newline. The functions append to a
 * single string in document order, and each member brings its own leading comma, so the first
 * member of an object has to be written without one and calls cannot be reordered freely. It walks
 * verdicts.devices itself, not the selection the HTML and PDF summaries use, so no device is
 * dropped for length. The baseline object appears only when info.baseline is set.
 */
#include "json/JsonWriter.h"
#include "plans/RunFigures.h"
#include "reports/Report.h"
#include "reports/ReportText.h"

namespace ambrel {

namespace {

// These codes are what programs reading the report compare with, so they stay apart from the
// translated stateText; changing one breaks those readers.
std::string_view stateCode(VerdictState state) {
    switch (state) {
    case VerdictState::Passed:
        return "passed";
    case VerdictState::Failed:
        return "failed";
    case VerdictState::Pending:
        return "pending";
    case VerdictState::NoData:
        return "no_data";
    }
    // Reached only by a value that has no case above.
    return "";
}

// Appends "key":"text", after a comma unless it is the first member.
void member(std::string& out, std::string_view key, std::string_view text, bool first = false) {
    // Leaving first at false for an object's opening member would give a comma right after the
    // brace, which is not valid JSON.
    out += first ? "" : ",";
    json::appendString(out, key);
    out += ':';
    json::appendString(out, text);
}

// Has no first flag and begins with a comma, so it can only follow another member.
void numberMember(std::string& out, std::string_view key, double value) {
    out += ',';
    json::appendString(out, key);
    out += ':';
    json::appendNumber(out, value);
}

void appendEvidence(std::string& out, const EvidenceFrame& frame) {
    // The index opens the object, so it is written directly: numberMember would put a comma after
    // the brace.
    out += "{\"index\":" + std::to_string(frame.index);
    member(out, "time", utcTimeText(WallTime(frame.time.time_since_epoch())));
    // Counter, rssi and snr are left out when the evidence has no such data, so a reader sees a
    // missing key and not a zero that looks measured.
    if (frame.hasFrame) {
        numberMember(out, "counter", frame.counter);
    }
    if (frame.hasReception) {
        numberMember(out, "rssi", double(frame.rssi));
        numberMember(out, "snr", frame.snr);
    }
    member(out, "note", frame.note);
    out += '}';
}

// [{"name": "gap_max", "value": 602, "unit": "s"}, …]
void appendFigures(std::string& out, std::string_view key,
                   const std::vector<VerdictFigure>& figures) {
    out += ',';
    json::appendString(out, key);
    out += ":[";
    // An empty list still gives the key with an empty array, so the key is present either way.
    for (std::size_t i = 0; i < figures.size(); ++i) {
        out += i ? ",{" : "{";
        member(out, "name", figures[i].name, true);
        numberMember(out, "value", figures[i].value);
        member(out, "unit", figures[i].unit);
        out += '}';
    }
    out += ']';
}

void appendExpectation(std::string& out, const ExpectationVerdict& expectation) {
    out += '{';
    member(out, "key", expectation.key, true);
    member(out, "title", expectation.title);
    // The same state twice: a fixed code for programs, then the text shown to people.
    member(out, "state", stateCode(expectation.state));
    member(out, "verdict", stateText(expectation.state));
    member(out, "expected", expectation.expected);
    member(out, "measured", expectation.measured);
    member(out, "reason", expectation.reason);
    appendFigures(out, "expected_values", expectation.expectedFigures);
    appendFigures(out, "measured_values", expectation.measuredFigures);
    // The total number of occurrences, which can be larger than the evidence array below; readers
    // should not take the array's length for it.
    numberMember(out, "evidence_count", double(expectation.evidenceCount));
    out += ",\"evidence\":[";
    for (std::size_t i = 0; i < expectation.evidence.size(); ++i) {
        out += i ? "," : "";
        appendEvidence(out, expectation.evidence[i]);
    }
    out += "]}";
}

// Begins with a comma, so the enclosing object must already have a member.
void appendComparison(std::string& out, const BaselineComparison& comparison) {
    out += ",\"baseline\":{";
    member(out, "file", comparison.baselineName, true);
    out += std::string(",\"failed\":") + (comparison.failed() ? "true" : "false");
    out += ",\"devices\":[";
    for (std::size_t i = 0; i < comparison.devices.size(); ++i) {
        const DeviceComparison& device = comparison.devices[i];
        out += i ? ",{" : "{";
        member(out, "eui", device.eui, true);
        // Both flags are written for each device, and a device of one run stays in the array: one
        // true and one false tells which run it belongs to.
        out += std::string(",\"in_baseline\":") + (device.inBaseline ? "true" : "false");
        out += std::string(",\"in_run\":") + (device.inRun ? "true" : "false");
        out += ",\"figures\":[";
        for (std::size_t j = 0; j < device.figures.size(); ++j) {
            const FigureChange& figure = device.figures[j];
            out += j ? ",{" : "{";
            member(out, "figure", figure.figure, true);
            // These are display texts, written as strings, not numbers like the measured values of
            // an expectation. A figure without a limit has an empty string here.
            member(out, "baseline", figure.before);
            member(out, "run", figure.after);
            member(out, "change", figure.change);
            member(out, "limit", figure.limit);
            out += std::string(",\"failed\":") + (figure.failed ? "true" : "false") + "}";
        }
        out += "]}";
    }
    out += "]}";
}

} // namespace

std::string jsonReport(const PlanVerdicts& verdicts, const ReportInfo& info) {
    std::string out = "{";
    member(out, "plan", verdicts.planName, true);
    member(out, "plan_file", info.planFile);
    member(out, "source", info.source);
    member(out, "version", info.version);
    member(out, "start", utcTimeText(WallTime(verdicts.start.time_since_epoch())));
    member(out, "end", utcTimeText(WallTime(verdicts.end.time_since_epoch())));
    out += std::string(",\"finished\":") + (verdicts.finished ? "true" : "false");
    out += std::string(",\"interrupted\":") + (info.interrupted ? "true" : "false");
    // Asks the same function as the HTML and PDF reports, so the three agree on the outcome.
    out += std::string(",\"passed\":") + (reportPassed(verdicts, info) ? "true" : "false");
    // Numbers go out as double, which holds whole counts exactly up to 2 to the power 53.
    numberMember(out, "frames", double(verdicts.frames));
    const PlanVerdicts::Counts counts = verdicts.counts();
    out += ",\"counts\":{\"passed\":" + std::to_string(counts.passed) +
           ",\"failed\":" + std::to_string(counts.failed) +
           ",\"pending\":" + std::to_string(counts.pending) +
           ",\"no_data\":" + std::to_string(counts.noData) + "}";
    out += ",\"devices\":[";
    for (std::size_t i = 0; i < verdicts.devices.size(); ++i) {
        // Dereferenced without a check, so the list must hold no null entries.
        const DeviceVerdict& device = *verdicts.devices[i];
        out += i ? ",{" : "{";
        member(out, "eui", device.eui, true);
        member(out, "name", device.name);
        numberMember(out, "frames", double(device.frames));
        member(out, "state", stateCode(device.overall()));
        out += ",\"expectations\":[";
        for (std::size_t j = 0; j < device.expectations.size(); ++j) {
            out += j ? "," : "";
            appendExpectation(out, device.expectations[j]);
        }
        out += "]}";
    }
    out += "]";
    // Must come after the devices array is closed and before the final brace, since it adds a
    // member to the outermost object. Without a baseline the key is absent, not null.
    if (info.baseline != nullptr) {
        appendComparison(out, *info.baseline);
    }
    out += "}\n";
    return out;
}

} // namespace ambrel
