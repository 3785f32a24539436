/*
 * Has the device's script codec encode a due downlink, hands the result to sendDueDownlink with a
 * publishing callback, and reports the outcome through done. For a device without a script rule,
 * done is emitted before send() returns.
 */
#include "app/plans/PlanDownlinkSender.h"

#include "app/codecs/CodecAsks.h"
#include "app/downlink/DownlinkController.h"
#include "plans/PlanDownlinks.h"

#include <QPointer>

namespace ambrel {

PlanDownlinkSender::PlanDownlinkSender(CodecAsks& codecs, DownlinkController& downlinks,
                                       QObject* parent)
    : QObject(parent), m_codecs(codecs), m_downlinks(downlinks) {}

void PlanDownlinkSender::send(const DueDownlink& due) {
    const auto publish = [this](const BytesDownlink& down) { return m_downlinks.sendBytes(down); };
    const CodecRule* rule = m_codecs.rules().scriptRuleFor(due.devEui);
    if (rule == nullptr) {
        emit done(due.devEui, sendDueDownlink(due, {.hasEncoder = false}, publish));
        return;
    }
    // The reply may come after this object is gone, so the callback holds a QPointer and its own
    // copy of due instead of this and the caller's reference.
    m_codecs.encodeDownlink(
        *rule, due.data,
        [sender = QPointer<PlanDownlinkSender>(this), due](const DownlinkEncoding& encoding) {
            if (!sender) {
                return;
            }
            const EncodedForPlan encoded{true, encoding.encoded.errors, encoding.encoded.bytes,
                                         encoding.encoded.port};
            emit sender->done(due.devEui,
                              sendDueDownlink(due, encoded, [&](const BytesDownlink& down) {
                                  return sender->m_downlinks.sendBytes(down);
                              }));
        });
}

} // namespace ambrel
