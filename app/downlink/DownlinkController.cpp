/*
 * Builds downlinks from the send area's widgets, or from bytes a codec composed, and publishes
 * them through the broker connection. sendMsg() and sendBytes() each choose the gateway or the
 * server form by the feed format and meet in publish(), which reports success through the sent
 * signal. Timed sending repeats sendMsg(): the checkbox is the loop's state, and m_timedSend holds
 * the wait between two passes.
 */
#include "app/downlink/DownlinkController.h"

#include "app/Boxes.h"
#include "app/NumberField.h"
#include "core/Hex.h"
#include "core/QtText.h"
#include "live/BrokerConnection.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace ambrel {

DownlinkController::DownlinkController(SendArea area, BrokerConnection& broker, QWidget* owner)
    : m_area(area), m_broker(broker), m_owner(owner) {
    // Each pass starts the timer again after its own send, so a slow send delays the next one and
    // passes do not pile up.
    m_timedSend.setSingleShot(true);
    connect(&m_timedSend, &QTimer::timeout, this, &DownlinkController::timeSendLoop);
}

void DownlinkController::sendOnce() {
    (void)sendMsg();
}

Status DownlinkController::sendMsg() {
    DownlinkForm form;
    form.connected = m_broker.isConnected();
    form.devEUI = m_area.devEui->text().toStdString();
    // Line breaks of the message go out as CR LF.
    form.msg = m_area.message->toPlainText()
                   .replace(QLatin1Char('\n'), QLatin1String("\r\n"))
                   .toStdString();
    form.fPort = m_area.fPort->value();
    form.ascii = m_area.ascii->isChecked();
    form.freq = m_area.frequency->value();
    // This is the index in the list, not the spreading factor: index 0 means SF12 and index 5
    // means SF7, hence the 12 - form.sf below.
    form.sf = m_area.sf->currentIndex();
    form.gwEUI = m_area.gatewayEui->text().toStdString();
    const bool server = m_broker.feedSettings().format != FeedFormat::Gateway;
    Status published = publish(server ? buildServerDownlink(form, m_broker.feed().directory())
                                      : buildDownlink(form, m_tokens),
                               form.devEUI, form.gwEUI, 12 - form.sf);
    if (!published) {
        showErrorBox(m_owner, fromUtf8(published.error().message));
    }
    return published;
}

Status DownlinkController::publish(const Result<Downlink>& down, const std::string& devEui,
                                   const std::string& gatewayEui, int sf) {
    // A downlink that could not be built comes in as an error and leaves as one, so callers have a
    // single result to check.
    if (!down) {
        return down.error();
    }
    // QoS 0, not retained; a client that lost its connection refuses rather than drops it.
    if (!m_broker.publish(down->topic, down->body)) {
        return Error{"请先连接服务器"};
    }
    // Emitted after the broker connection has accepted the message, so refused downlinks are not
    // counted.
    emit sent({devEui, gatewayEui, sf, down->payloadBytes});
    if (m_broker.feedSettings().format != FeedFormat::Gateway) {
        // The server schedules the downlink itself: it takes no frequency or spreading factor.
        emit note(QStringLiteral("已交给 %1 发送;频率、SF 和网关由服务器决定,发送区中的不使用")
                      .arg(fromUtf8(feedFormatName(m_broker.feedSettings().format))));
    }
    return success();
}

Status DownlinkController::sendBytes(const BytesDownlink& downlink) {
    const bool server = m_broker.feedSettings().format != FeedFormat::Gateway;
    // The clamp touches just the value reported by sent, which promises 7 to 12; the builders get
    // the downlink as it was given.
    return publish(
        server ? buildServerDownlink(downlink, m_broker.isConnected(), m_broker.feed().directory())
               : buildBytesDownlink(downlink, m_broker.isConnected(), m_tokens),
        downlink.devEui, downlink.gatewayEui, std::clamp(downlink.spreadingFactor, 7, 12));
}

double DownlinkController::frequency() const {
    return m_area.frequency->value();
}

int DownlinkController::spreadingFactor() const {
    return 12 - m_area.sf->currentIndex();
}

void DownlinkController::toggleTimedSend() {
    // Written as a negation so that a NaN is refused too.
    if (!(m_area.interval->value() > 0)) {
        showErrorBox(m_owner, QStringLiteral("时间间隔需大于0"));
        return;
    }
    setSendEnabled();
    // At most one loop: clearing the box ends it at once, checking it starts a new one.
    m_timedSend.stop();
    if (m_area.timeSend->isChecked()) {
        timeSendLoop();
    }
}

void DownlinkController::setSendEnabled() {
    // Frequency and spreading factor are not in the list: they stay editable during timed sending,
    // and the next pass reads their new values. The checkbox stays enabled so the loop can be
    // ended.
    const bool running = m_area.timeSend->isChecked();
    for (QWidget* field : std::initializer_list<QWidget*>{
             m_area.gatewayEui, m_area.devEui, m_area.fPort, m_area.ascii, m_area.hex,
             m_area.interval, m_area.message, m_area.send}) {
        field->setEnabled(!running);
    }
}

// One pass: send, then wait the interval; a failed send ends the loop once its box is gone.
void DownlinkController::timeSendLoop() {
    if (!m_area.timeSend->isChecked()) {
        return;
    }
    if (!sendMsg()) {
        // The box is cleared first because setSendEnabled() reads it.
        m_area.timeSend->setChecked(false);
        setSendEnabled();
        return;
    }
    // Read again because a slot run during the send may have cleared the box.
    if (m_area.timeSend->isChecked()) {
        // Milliseconds, cut to a whole number and kept in the timer's int range: 1500.9 waits
        // 1500, and 0.5 becomes 1 rather than 0.
        m_timedSend.start(
            static_cast<int>(std::clamp(std::trunc(m_area.interval->value()), 1.0, 2147483647.0)));
    }
}

} // namespace ambrel
