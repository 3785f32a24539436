#include "tools/check/SuggestPlan.h"

#include "capture/CaptureFrames.h"
#include "codecs/CodecSet.h"
#include "plans/FrameJudging.h"
#include "plans/PlanSuggestion.h"

#include <filesystem>
#include <optional>

namespace ambrel {

Result<std::string> suggestPlan(const CheckOptions& options) {
    std::optional<CodecRules> rules;
    if (auto read = readCodecRulesFile(options.codecs); read) {
        rules = std::move(read).value();
    } else if (!read.error().is(ErrorKind::NotFound) || options.codecsGiven) {
        return Error{options.codecs + ": " + read.error().message};
    }
    CodecSet codecs(rules.value_or(CodecRules{}));
    PlanSuggester suggester(options.devices);
    std::int64_t index = 0;
    const Status read = readCaptureFrames(
        options.capture, {.rawBody = RawBody::Dropped},
        [&](CaptureFramesChunk& chunk) {
            const FrameBatch& batch = chunk.frames.batch;
            for (std::size_t i = 0; i < batch.rows.size(); ++i) {
                const JudgedFrame frame = judgedFrame(batch, i, ++index);
                suggester.addFrame(frame);
                if (!rules) {
                    continue;
                }
                const TeskTexts texts = batch.texts(i);
                if (const auto decoded = codecs.decode(texts.devEui, frame.port, texts.payload,
                                                       WallTime(frame.time.time_since_epoch()))) {
                    suggester.addDecoded({frame.index, frame.devEui, frame.time, &*decoded});
                }
            }
        },
        {});
    if (!read) {
        return read.error();
    }
    if (suggester.deviceCount() == 0) {
        return Error{options.devices.empty() ? "记录 " + options.capture + " 中没有终端的帧"
                                             : "记录 " + options.capture + " 中没有所选终端的帧"};
    }
    const std::string name = std::filesystem::path(options.capture).stem().string();
    return suggester.yaml("建议的计划:" + name, "记录 " + options.capture);
}

} // namespace ambrel
