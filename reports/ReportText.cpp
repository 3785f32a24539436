/*
 * Supplies the wording, ordering and escaping that reports are built from. The functions are
 * stateless and read the verdicts and the run's info passed to them. The head rows draw on most of
 * the other texts here: gateways, times, duration, completion and the overall conclusion. Missing
 * values become a dash or a placeholder, so a row keeps its place. The texts come back unescaped,
 * so whoever puts them into markup must pass them through the escaping function.
 */
#include "reports/ReportText.h"

#include "core/Utf8.h"
#include "plans/Checks.h"
#include "plans/Quantity.h"
#include "plans/RunFigures.h"

#include <algorithm>

namespace ambrel {

// Copies the text piece by piece, so that the result can stand both in element content and in a
// quoted attribute. Text that is already escaped is escaped again: "&lt;" becomes "&amp;lt;", so
// call it once per text.
std::string escapeMarkup(std::string_view text) {
    // Texts from outside (a plan's name, a codec's message) may hold bytes that are no UTF-8 or
    // control characters: the page gets U+FFFD for each, as the JSON and JUnit reports do.
    constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string escaped;
    escaped.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80) {
            const int length = utf8SequenceLength(text.substr(i));
            // A length of 0 means no valid sequence starts here. Only one byte is skipped, so a
            // valid character right after a stray byte survives.
            if (length == 0) {
                escaped += kReplacement;
                ++i;
            } else {
                escaped += text.substr(i, static_cast<std::size_t>(length));
                i += static_cast<std::size_t>(length);
            }
            continue;
        }
        ++i;
        switch (c) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        case '"':
            escaped += "&quot;";
            break;
        case '\'':
            escaped += "&#39;";
            break;
        case '\n':
        case '\t':
            escaped += c;
            break;
        default:
            // Newline and tab were handled above; the other control characters, carriage return
            // and DEL included, are replaced.
            if (byte < 0x20 || byte == 0x7F) {
                escaped += kReplacement;
            } else {
                escaped += c;
            }
        }
    }
    return escaped;
}

std::string reportTime(WallSeconds time) {
    // A zero time stands for "not set" and would otherwise be shown as a date in 1970.
    if (time == WallSeconds{}) {
        return "—";
    }
    const std::string text = localTimeText(time);
    return text.empty() ? "—" : text;
}

std::string runDuration(const PlanVerdicts& verdicts) {
    // The clamp shows a run whose end lies before its start as zero long, not as a negative
    // duration.
    return durationText(std::chrono::duration_cast<std::chrono::milliseconds>(
        std::max(verdicts.end - verdicts.start, std::chrono::seconds(0))));
}

// Without a baseline only the expectations decide. With one, a regression fails the report even if
// every expectation passed.
bool reportPassed(const PlanVerdicts& verdicts, const ReportInfo& info) {
    return verdicts.passed() && (info.baseline == nullptr || !info.baseline->failed());
}

// Interruption alone does not fail a run; it only qualifies the text, because the verdict then
// rests on the frames received so far.
std::string overallText(const PlanVerdicts& verdicts, const ReportInfo& info) {
    if (!reportPassed(verdicts, info)) {
        return info.interrupted ? "未通过(运行被中断)" : "未通过";
    }
    return info.interrupted ? "通过(运行被中断,只含已收到的帧)" : "通过";
}

namespace {

std::string gatewaysText(const PlanVerdicts& verdicts) {
    if (verdicts.gateways.empty()) {
        return "—";
    }
    std::string text;
    for (const std::string& gateway : verdicts.gateways) {
        text += (text.empty() ? "" : "、") + gateway;
    }
    return text + (verdicts.moreGateways ? " 等" : "");
}

// "完整", or how far short of its plan it stopped.
std::string completionText(const PlanVerdicts& verdicts, const ReportInfo& info) {
    // A run can fall short of its plan without being marked as interrupted, so both are checked.
    // With 30 minutes planned and 12 run, the text names both durations; an interrupted run
    // without a planned duration gets the bare phrase.
    const bool short_ =
        info.plannedDuration && verdicts.end - verdicts.start < *info.plannedDuration;
    if (!info.interrupted && !short_) {
        return "完整";
    }
    std::string text = "提前停止";
    if (info.plannedDuration) {
        text +=
            "(计划 " + durationText(*info.plannedDuration) + ",实际 " + runDuration(verdicts) + ")";
    }
    return text;
}

// Counts figures, not devices: a device with three failed figures adds three.
std::size_t failedFigures(const BaselineComparison& comparison) {
    std::size_t failed = 0;
    for (const DeviceComparison& device : comparison.devices) {
        failed += static_cast<std::size_t>(
            std::count_if(device.figures.begin(), device.figures.end(),
                          [](const FigureChange& figure) { return figure.failed; }));
    }
    return failed;
}

} // namespace

std::vector<std::pair<std::string, std::string>> headRows(const PlanVerdicts& verdicts,
                                                          const ReportInfo& info) {
    const PlanVerdicts::Counts counts = verdicts.counts();
    std::string expectations = "通过 " + std::to_string(counts.passed) + " · 失败 " +
                               std::to_string(counts.failed) + " · 进行中 " +
                               std::to_string(counts.pending) + " · 无数据 " +
                               std::to_string(counts.noData);
    // Regressions are counted apart from the failed expectations, and the entry appears only when
    // a comparison was made, so that a zero means "compared, nothing over the limit".
    if (info.baseline != nullptr) {
        expectations += " · 基线超限 " + std::to_string(failedFigures(*info.baseline));
    }
    std::vector<std::pair<std::string, std::string>> rows = {
        {"计划", verdicts.planName.empty() ? "(未命名)" : verdicts.planName},
        {"计划文件", info.planFile.empty() ? "—" : info.planFile},
        {"来源", info.source.empty() ? "—" : info.source},
        {"网关", gatewaysText(verdicts)},
        {"开始", reportTime(verdicts.start)},
        {"结束", reportTime(verdicts.end)},
        {"时长", runDuration(verdicts)},
        {"运行", completionText(verdicts, info)},
        {"帧数", std::to_string(verdicts.frames)},
        {"终端", std::to_string(verdicts.devices.size())},
        {"期望", expectations},
        {"Ambrel 版本", info.version.empty() ? "—" : info.version},
        {"结论", overallText(verdicts, info)},
    };
    // Each note gets a row of its own under the same label, so labels are not unique and the rows
    // must not be turned into a map.
    for (const std::string& note : info.runNotes) {
        rows.emplace_back("说明", note);
    }
    return rows;
}

// Failed devices first, then the others, each in plan order.
std::vector<const DeviceVerdict*> listedDevices(const PlanVerdicts& verdicts) {
    // The pointers refer to devices owned by the verdicts, which must outlive the list.
    std::vector<const DeviceVerdict*> listed;
    listed.reserve(std::min(verdicts.devices.size(), kMaxListedDevices));
    // Two passes over the same devices give the order without sorting: with A and C passed, B and
    // D failed, the result is B, D, A, C. When the limit cuts the list, failed devices are
    // therefore the last to be dropped.
    for (const bool failedPass : {true, false}) {
        for (const auto& device : verdicts.devices) {
            if (listed.size() == kMaxListedDevices) {
                return listed;
            }
            if ((device->overall() == VerdictState::Failed) == failedPass) {
                listed.push_back(device.get());
            }
        }
    }
    return listed;
}

// Collects the parts that are known and joins them with a separator. The time part is never empty,
// since a missing time yields a dash.
std::string evidenceText(const EvidenceFrame& frame) {
    std::vector<std::string> parts;
    // Index 0 means the evidence has no frame number; numbering starts at 1.
    if (frame.index > 0) {
        parts.push_back("第 " + std::to_string(frame.index) + " 帧");
    }
    parts.push_back(reportTime(frame.time));
    if (frame.hasFrame) {
        parts.push_back("计数 " + std::to_string(frame.counter));
        // A radio record with only these two fields set is enough here to name the data rate; its
        // other fields keep their defaults.
        FrameRadio radio;
        radio.spreadingFactor = frame.spreadingFactor;
        radio.bandwidthKhz = frame.bandwidthKhz;
        parts.push_back(dataRateName(radio));
    }
    if (frame.hasReception) {
        parts.push_back(std::to_string(frame.rssi) + " dBm");
        parts.push_back(numberText(frame.snr, 1) + " dB");
    }
    parts.push_back(frame.note);
    std::string text;
    for (const std::string& part : parts) {
        text += (text.empty() ? "" : " · ") + part;
    }
    return text;
}

// The switch has no default, so compilers can warn when a new state lacks a class. The empty
// result covers values outside the enumeration.
std::string_view stateClass(VerdictState state) {
    switch (state) {
    case VerdictState::Passed:
        return "pass";
    case VerdictState::Failed:
        return "fail";
    case VerdictState::Pending:
        return "pending";
    case VerdictState::NoData:
        return "nodata";
    }
    return "";
}

} // namespace ambrel
