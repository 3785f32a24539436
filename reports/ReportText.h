#pragma once

#include "plans/Verdict.h"
#include "reports/Report.h"

#include <string>
#include <string_view>
#include <vector>

namespace ambrel {

// What the HTML and PDF reports share: the texts of the head, the order of the devices, and
// the escaping of text into markup.

std::string escapeMarkup(std::string_view text);

// "2026-12-15 13:00:00" local, or "—" before the run started.
std::string reportTime(WallSeconds time);
// "30.0 min"
std::string runDuration(const PlanVerdicts& verdicts);
// Every expectation passed, and nothing regressed against the baseline.
bool reportPassed(const PlanVerdicts& verdicts, const ReportInfo& info);
// "通过", "未通过", "未通过(中断)".
std::string overallText(const PlanVerdicts& verdicts, const ReportInfo& info);

// Label and value rows of the report's head.
std::vector<std::pair<std::string, std::string>> headRows(const PlanVerdicts& verdicts,
                                                          const ReportInfo& info);

// The devices a report lists: all of them up to kMaxListedDevices, failed ones first when
// there are more.
std::vector<const DeviceVerdict*> listedDevices(const PlanVerdicts& verdicts);

// "第 12 帧 · 13:00:05 · 计数 7 · -98 dBm · 7.5 dB · SF7BW125 · 间隔 720 s"
std::string evidenceText(const EvidenceFrame& frame);

// The CSS class of a state: "pass", "fail", "pending", "nodata".
std::string_view stateClass(VerdictState state);

} // namespace ambrel
