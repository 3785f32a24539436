#pragma once

#include "codecs/CodecRules.h"
#include "codecs/ScriptCodec.h"
#include "messages/DecodedPayload.h"

#include <optional>
#include <string_view>

namespace ambrel {

// A downlink encoded by a rule's codec: the encodeDownlink of its imported package, or of its
// own script; and the bytes decoded back by the codec's decodeDownlink when it has one.
struct DownlinkEncoding {
    EncodedDownlink encoded;
    std::optional<DecodedPayload> decodedBack;
};
// `data` is the JSON the encoder gets as input.data.
DownlinkEncoding encodeDownlinkWith(const CodecRule& rule, std::string_view data,
                                    CallWatchdog& watchdog);

} // namespace ambrel
