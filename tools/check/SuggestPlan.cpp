/*
 * Turns a capture into a plan proposal: each frame, with what the codecs decoded from it, feeds a
 * suggester that then writes the YAML. An error in the rules or in reading ends it before any YAML
 * is made.
 */
#include "tools/check/SuggestPlan.h"

#include "plans/PlanSuggestion.h"
#include "tools/check/CapturedFrames.h"

#include <filesystem>
#include <optional>

namespace ambrel {

Result<std::string> suggestPlan(const CheckOptions& options) {
    const auto rules = readRunCodecRules(options);
    if (!rules) {
        return rules.error();
    }
    PlanSuggester suggester(options.devices);
    const Status read = forEachCapturedFrame(
        options.capture, *rules, [&](const JudgedFrame& frame, const DecodedPayload* decoded) {
            suggester.addFrame(frame);
            if (decoded != nullptr) {
                suggester.addDecoded({frame.index, frame.devEui, frame.time, decoded});
            }
        });
    if (!read) {
        return read.error();
    }
    // A capture that yields no device is an error; the message depends on whether devices were
    // chosen.
    if (suggester.deviceCount() == 0) {
        return Error{options.devices.empty() ? "记录 " + options.capture + " 中没有终端的帧"
                                             : "记录 " + options.capture + " 中没有所选终端的帧"};
    }
    const std::string name = std::filesystem::path(options.capture).stem().string();
    return suggester.yaml("建议的计划:" + name, "记录 " + options.capture);
}

} // namespace ambrel
