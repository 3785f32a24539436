#pragma once

#include "core/Result.h"
#include "plans/Plan.h"

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace ambrel {

// Limits of what a plan may ask for: beyond them it is refused with the reason, never run.
struct PlanLimits {
    static constexpr std::size_t kMaxFileBytes = 1024 * 1024;
    static constexpr std::size_t kMaxDevices = 10'000; // EUIs named, in all
    static constexpr std::size_t kMaxValues = 64;      // value checks of one entry
    static constexpr std::size_t kMaxDownlinks = 16;   // downlinks of one entry
    static constexpr std::chrono::hours kMaxDuration{366 * 24};
};

// A plan from its YAML text (JSON is YAML too). `fileName` names the file in errors, which read
// "<file>:<line>: <key>: <what is wrong>": the first fault found; nothing of the plan is kept.
Result<Plan> parsePlan(std::string_view text, const std::string& fileName);
// The same from a file: only a regular file of at most kMaxFileBytes.
Result<Plan> readPlanFile(const std::string& path);
// The text of a plan file, with the checks readPlanFile() makes before it parses.
Result<std::string> readPlanText(const std::string& path);

// The YAML text of a plan, as parsePlan() reads it back.
std::string planToYaml(const Plan& plan);

} // namespace ambrel
