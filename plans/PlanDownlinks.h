#pragma once

#include "core/Result.h"
#include "downlink/Downlink.h"
#include "plans/Checks.h"
#include "plans/DownlinkSchedule.h"

#include <functional>
#include <string>
#include <vector>

namespace ambrel {

// What a codec made of a due downlink's data, as the downlink step takes it.
struct EncodedForPlan {
    bool hasEncoder = true; // the device has a script codec with an encodeDownlink
    std::vector<std::string> errors;
    std::string bytes;
    int port = 0; // 0: the encoder gave none
};

// The one step from a due downlink's encoding to what became of it, in the window and in
// ambrel-check alike: not sent, saying why, when there was no encoder, the encoding failed or a
// network server would refuse the bytes (none, no port, too many for the data rate); else
// published by `publish` (as the send area publishes), whose failure is the reason.
DownlinkOutcome sendDueDownlink(const DueDownlink& due, const EncodedForPlan& encoded,
                                const std::function<Status(const BytesDownlink&)>& publish);

} // namespace ambrel
