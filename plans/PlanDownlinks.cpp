/*
 * Turns a due downlink and its encoding into an outcome. Both early returns leave `sent` false
 * with a reason, so `publish` is called only for an encoding without errors.
 */
#include "plans/PlanDownlinks.h"

#include "core/Hex.h"

namespace ambrel {

DownlinkOutcome sendDueDownlink(const DueDownlink& due, const EncodedForPlan& encoded,
                                const std::function<Status(const BytesDownlink&)>& publish) {
    DownlinkOutcome outcome;
    outcome.number = due.number;
    outcome.afterIndex = due.afterIndex;
    outcome.time = due.time;
    if (!encoded.hasEncoder) {
        outcome.reason = "终端没有脚本解码器,无法编码";
        return outcome;
    }
    if (!encoded.errors.empty()) {
        outcome.reason = "编码失败:" + encoded.errors.front();
        return outcome;
    }
    const BytesDownlink down{due.devEui,   due.gatewayEui, encoded.bytes,
                             encoded.port, due.frequency,  due.spreadingFactor};
    const Status sent = publish(down);
    outcome.sent = sent.ok();
    outcome.reason = sent ? std::string() : sent.error().message;
    // Bytes and port are recorded even when publishing failed, so the outcome shows what was
    // tried.
    outcome.bytesHex = hexText(encoded.bytes);
    outcome.port = encoded.port;
    return outcome;
}

} // namespace ambrel
