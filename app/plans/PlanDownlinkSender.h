#pragma once

#include "plans/Checks.h"
#include "plans/DownlinkSchedule.h"

#include <QObject>

namespace ambrel {

class CodecAsks;
class DownlinkController;

// Sends the downlinks a plan makes due: encoded by the device's codec (encodeDownlink) on the
// codec worker, published as the send area publishes, through the gateway and on the
// frequency and spreading factor of the frame that made it due; says what became of each.
class PlanDownlinkSender : public QObject {
    Q_OBJECT

public:
    PlanDownlinkSender(CodecAsks& codecs, DownlinkController& downlinks, QObject* parent = nullptr);

    void send(const ambrel::DueDownlink& due);

signals:
    void done(const std::string& devEui, ambrel::DownlinkOutcome outcome);

private:
    CodecAsks& m_codecs;
    DownlinkController& m_downlinks;
};

} // namespace ambrel
