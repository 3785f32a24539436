/*
 * Loads the codec rules of a run and walks a capture, giving each frame to a callback with its
 * decoded payload. The optional from readRunCodecRules fits forEachCapturedFrame as it is: empty
 * means that no payload is decoded.
 */
#include "tools/check/CapturedFrames.h"

#include "capture/CaptureFrames.h"
#include "codecs/CodecSet.h"
#include "plans/FrameJudging.h"
#include "tools/check/CheckOptions.h"

namespace ambrel {

Result<std::optional<CodecRules>> readRunCodecRules(const CheckOptions& options) {
    auto rules = readCodecRulesFile(options.codecs);
    if (rules) {
        return std::optional<CodecRules>(std::move(rules).value());
    }
    // A missing file is accepted for the default path alone. One named with --codecs must exist,
    // and any other failure is an error in both cases.
    if (!rules.error().is(ErrorKind::NotFound) || options.codecsGiven) {
        return Error{options.codecs + ": " + rules.error().message};
    }
    return std::optional<CodecRules>();
}

Status
forEachCapturedFrame(const std::string& path, const std::optional<CodecRules>& rules,
                     const std::function<void(const JudgedFrame&, const DecodedPayload*)>& each) {
    CodecSet codecs(rules.value_or(CodecRules{}));
    // Lives outside the callback so that the numbering, which starts at 1, runs on across chunks.
    std::int64_t index = 0;
    return readCaptureFrames(path, {.rawBody = RawBody::Dropped},
                             [&](CaptureFramesChunk& chunk) {
                                 const FrameBatch& batch = chunk.frames.batch;
                                 for (std::size_t i = 0; i < batch.rows.size(); ++i) {
                                     const JudgedFrame frame = judgedFrame(batch, i, ++index);
                                     if (!rules) {
                                         each(frame, nullptr);
                                         continue;
                                     }
                                     const TeskTexts texts = batch.texts(i);
                                     const auto decoded =
                                         codecs.decode(texts.devEui, frame.port, texts.payload,
                                                       WallTime(frame.time.time_since_epoch()));
                                     // decoded ends with this pass of the loop, so each has to
                                     // copy what it wants to keep.
                                     each(frame, decoded ? &*decoded : nullptr);
                                 }
                             },
                             {});
}

} // namespace ambrel
