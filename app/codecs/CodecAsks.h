#pragma once

#include "codecs/CodecExamples.h"
#include "codecs/CodecPackage.h"
#include "codecs/CodecRules.h"
#include "codecs/CodecWorker.h"
#include "codecs/DownlinkEncoding.h"
#include "core/Result.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ambrel {

// What the windows that use payload codecs ask of them (the rules dialog, the downlink
// composer, the frame details, a plan's downlinks). Each answer comes later, on the UI thread,
// from the codec worker, before the frames waiting to be decoded. CodecController answers;
// the windows know only this.
class CodecAsks {
public:
    virtual ~CodecAsks() = default;

    virtual const CodecRules& rules() const = 0;
    // Decodes one frame; `done` gets the outcome (none when no rule matches the frame).
    virtual void decodeNow(CodecFrame frame,
                           std::function<void(std::optional<DecodedPayload>)> done) = 0;
    // Checks that the scripts of `rules` compile; `done` gets the first failure.
    virtual void checkRules(const CodecRules& rules, std::function<void(Status)> done) = 0;
    // Decodes a payload with one rule, for the rules dialog's test.
    virtual void testRule(const CodecRule& rule, std::string payload, int port,
                          std::function<void(DecodedPayload)> done) = 0;
    // Reads a codec YAML or examples.json, for 导入…; then runs its examples, for 自检.
    virtual void importPackage(std::string path,
                               std::function<void(Result<CodecPackage>)> done) = 0;
    virtual void checkPackage(std::string path,
                              std::function<void(Result<std::vector<ExampleOutcome>>)> done) = 0;
    // Encodes `data` (JSON) through the encodeDownlink of `rule`'s codec, and the bytes back
    // through its decodeDownlink when it has one.
    virtual void encodeDownlink(CodecRule rule, std::string data,
                                std::function<void(DownlinkEncoding)> done) = 0;
};

} // namespace ambrel
