#include "app/NumberField.h"
#include "app/TeskMainWindow.h"
#include "core/QtText.h"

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
    form.connected = m_connection->isConnected();
    form.devEUI = m_devEuiEdit->text().toStdString();
    // Line breaks of the message go out as CR LF.
    form.msg = m_messageEdit->toPlainText()
                   .replace(QLatin1Char('\n'), QLatin1String("\r\n"))
                   .toStdString();
    form.fPort = m_fPortField->value();
    form.ascii = m_asciiRadio->isChecked();
    form.freq = m_frequencyField->value();
    form.sf = m_sfCombo->currentIndex();
    form.gwEUI = m_gatewayEuiEdit->text().toStdString();
    auto down = buildDownlink(form, m_tokens);
    if (down) {
        // QoS 0, not retained; a client that lost its connection refuses rather than drops it.
        if (m_connection->publish(down->topic, down->body)) {
            return success();
        }
        down = Error{"请先连接服务器"};
    }
    showError(fromUtf8(down.error().message));
    return down.error();
}

void TeskMainWindow::TimeSend() {
    if (!(m_intervalField->value() > 0)) {
        showError(QStringLiteral("时间间隔需大于0"));
        return;
    }
    SetSend();
    // At most one loop: clearing the box ends it at once, checking it starts a new one.
    m_timedSend.stop();
    if (m_timeSendCheck->isChecked()) {
        timeSendLoop();
    }
}

void TeskMainWindow::SetSend() {
    const bool running = m_timeSendCheck->isChecked();
    for (QWidget* field : std::initializer_list<QWidget*>{
             m_gatewayEuiEdit, m_devEuiEdit, m_fPortField, m_asciiRadio, m_hexRadio,
             m_intervalField, m_messageEdit, m_sendButton}) {
        field->setEnabled(!running);
    }
}

// One pass: m_sendButton, then wait the interval; a failed send ends the loop once its box is gone.
void TeskMainWindow::timeSendLoop() {
    if (!m_timeSendCheck->isChecked()) {
        return;
    }
    if (!sendMsg()) {
        m_timeSendCheck->setChecked(false);
        SetSend();
        return;
    }
    if (m_timeSendCheck->isChecked()) {
        m_timedSend.start(
            static_cast<int>(std::clamp(std::trunc(m_intervalField->value()), 1.0, 2147483647.0)));
    }
}

} // namespace ambrel
