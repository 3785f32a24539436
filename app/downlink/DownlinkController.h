#pragma once

#include "core/Result.h"
#include "downlink/Downlink.h"

#include <QObject>
#include <QTimer>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QWidget;

namespace ambrel {

class BrokerConnection;
class NumberField;

// The send area's widgets.
struct SendArea {
    QLineEdit* devEui = nullptr;
    QLineEdit* gatewayEui = nullptr;
    NumberField* fPort = nullptr;
    NumberField* frequency = nullptr;
    QComboBox* sf = nullptr;
    QRadioButton* ascii = nullptr;
    QRadioButton* hex = nullptr;
    QCheckBox* timeSend = nullptr;
    NumberField* interval = nullptr;
    QPlainTextEdit* message = nullptr;
    QPushButton* send = nullptr;
};

// What a published downlink was, for whoever keeps count of them.
struct SentDownlink {
    std::string devEui;
    std::string gatewayEui;
    int sf = 0; // 7 to 12
    std::size_t payloadBytes = 0;
};

// Sending downlinks from the send area, once or repeatedly: the send area's state (the timed
// loop, the token generator) lives here.
class DownlinkController : public QObject {
    Q_OBJECT

public:
    DownlinkController(SendArea area, BrokerConnection& broker, QWidget* owner);

    // "发送": one attempt; a failure shows its box.
    void sendOnce();
    // "定时发送" clicked: starts or ends the timed loop.
    void toggleTimedSend();
    // Sends bytes a codec composed, once, as 发送 would send them in hex.
    Status sendBytes(const BytesDownlink& downlink);
    // The send area's frequency (MHz) and spreading factor (7 to 12).
    double frequency() const;
    int spreadingFactor() const;
    // Enables the send area's fields unless timed sending runs.
    void setSendEnabled();

signals:
    void sent(const ambrel::SentDownlink& downlink);
    // Something the user should know about a downlink that went out.
    void note(const QString& text);

private:
    // One send attempt; shows its failure and reports it.
    Status sendMsg();
    // Publishes a downlink built for the device and gateway given; the reason when it cannot.
    Status publish(const Result<Downlink>& down, const std::string& devEui,
                   const std::string& gatewayEui, int sf);
    void timeSendLoop();

    SendArea m_area;
    BrokerConnection& m_broker;
    QWidget* m_owner;
    TokenGenerator m_tokens;
    QTimer m_timedSend; // the pause before the next timed send
};

} // namespace ambrel
