#pragma once

#include "codecs/CodecRules.h"
#include "core/Result.h"
#include "plans/PlanJudge.h"

#include <functional>
#include <optional>
#include <string>

namespace ambrel {

struct CheckOptions;
struct DecodedPayload;

// The codec rules of a run: none when the file is missing and was not named on the command line;
// an error naming the file otherwise.
Result<std::optional<CodecRules>> readRunCodecRules(const CheckOptions& options);

// Every frame of a capture in its order, as the judge takes it, with what the codec rules made
// of its payload (none without rules, or for a frame no rule decodes), on the calling thread:
// for the runs of ambrel-check that read a capture whole (a baseline, a proposed plan).
Status
forEachCapturedFrame(const std::string& path, const std::optional<CodecRules>& rules,
                     const std::function<void(const JudgedFrame&, const DecodedPayload*)>& each);

} // namespace ambrel
