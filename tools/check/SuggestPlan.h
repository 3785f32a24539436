#pragma once

#include "core/Result.h"
#include "tools/check/CheckOptions.h"

#include <string>

namespace ambrel {

// ambrel-check --suggest-plan: the plan that a capture of good devices proposes (all of them,
// or those of --devices), decoded with the codec rules, as YAML.
Result<std::string> suggestPlan(const CheckOptions& options);

} // namespace ambrel
