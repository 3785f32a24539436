#include "app/NumberField.h"
#include "app/QtText.h"
#include "app/TeskMainWindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <algorithm>
#include <cmath>

namespace ambrel {

// Sending downlinks, once or timed.

void TeskMainWindow::SendMsg() {
    (void)sendMsg();
}

Status TeskMainWindow::sendMsg() {
    DownlinkForm form;
    form.connected = mqttClient && mqttClient->isConnected();
    form.devEUI = devEUI->text().toStdString();
    // Line breaks of the message go out as CR LF.
    form.msg = msg->toPlainText().replace(QLatin1Char('\n'), QLatin1String("\r\n")).toStdString();
    form.fPort = fPort->value();
    form.ascii = ascii->isChecked();
    form.freq = freq->value();
    form.sf = sf->currentIndex();
    form.gwEUI = gwEUI->text().toStdString();
    auto down = buildDownlink(form, m_tokens);
    if (down) {
        // QoS 0, not retained; a client that lost its connection refuses rather than drops it.
        if (mqttClient->publish(down->topic, down->body, 0, false)) {
            return success();
        }
        down = Error{"请先连接服务器"};
    }
    showError(fromUtf8(down.error().message));
    return down.error();
}

void TeskMainWindow::TimeSend() {
    if (!(sendInterval->value() > 0)) {
        showError(QStringLiteral("时间间隔需大于0"));
        return;
    }
    SetSend();
    // At most one loop: clearing the box ends it at once, checking it starts a new one.
    m_timedSend.stop();
    if (timeSend->isChecked()) {
        timeSendLoop();
    }
}

void TeskMainWindow::SetSend() {
    const bool running = timeSend->isChecked();
    for (QWidget* field : std::initializer_list<QWidget*>{gwEUI, devEUI, fPort, ascii, noAscii,
                                                          sendInterval, msg, send}) {
        field->setEnabled(!running);
    }
}

// One pass: send, then wait the interval; a failed send ends the loop once its box is gone.
void TeskMainWindow::timeSendLoop() {
    if (!timeSend->isChecked()) {
        return;
    }
    if (!sendMsg()) {
        timeSend->setChecked(false);
        SetSend();
        return;
    }
    if (timeSend->isChecked()) {
        m_timedSend.start(
            static_cast<int>(std::clamp(std::trunc(sendInterval->value()), 1.0, 2147483647.0)));
    }
}

} // namespace ambrel
