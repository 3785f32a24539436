#include "app/plans/PlanDownlinkSender.h"

#include "app/codecs/CodecAsks.h"
#include "app/downlink/DownlinkController.h"
#include "core/Hex.h"

#include <QPointer>

namespace ambrel {

PlanDownlinkSender::PlanDownlinkSender(CodecAsks& codecs, DownlinkController& downlinks,
                                       QObject* parent)
    : QObject(parent), m_codecs(codecs), m_downlinks(downlinks) {}

void PlanDownlinkSender::send(const DueDownlink& due) {
    DownlinkOutcome outcome;
    outcome.number = due.number;
    outcome.afterIndex = due.afterIndex;
    outcome.time = due.time;
    const CodecRule* rule = m_codecs.rules().scriptRuleFor(due.devEui);
    if (rule == nullptr) {
        outcome.reason = "终端没有脚本解码器,无法编码";
        emit done(due.devEui, outcome);
        return;
    }
    m_codecs.encodeDownlink(*rule, due.data,
                            [sender = QPointer<PlanDownlinkSender>(this), due,
                             outcome](const DownlinkEncoding& draft) mutable {
                                if (!sender) {
                                    return;
                                }
                                if (!draft.encoded.ok()) {
                                    outcome.reason = "编码失败:" + draft.encoded.errors.front();
                                    emit sender->done(due.devEui, outcome);
                                    return;
                                }
                                const Status sent = sender->m_downlinks.sendBytes(
                                    {due.devEui, due.gatewayEui, draft.encoded.bytes,
                                     draft.encoded.port, due.frequency, due.spreadingFactor});
                                outcome.sent = sent.ok();
                                outcome.reason = sent ? std::string() : sent.error().message;
                                outcome.bytesHex = hexText(draft.encoded.bytes);
                                outcome.port = draft.encoded.port;
                                emit sender->done(due.devEui, outcome);
                            });
}

} // namespace ambrel
