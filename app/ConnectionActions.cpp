#include "app/NumberField.h"
#include "app/QtText.h"
#include "app/TeskMainWindow.h"
#include "broker/ServerAddress.h"
#include "broker/TlsConfig.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QPushButton>

namespace ambrel {

// Connecting to the broker and leaving it; the TLS choice and its certificate paths.

void TeskMainWindow::Connect() {
    // One attempt at a time: a click while one runs would otherwise replace its client.
    if (m_connecting) {
        return;
    }
    connectBroker();
}

// Checks the form and starts the attempt; the network part runs on the client's own thread and
// its outcome comes back to onConnectOutcome on this one.
void TeskMainWindow::connectBroker() {
    const std::string hostText = host->text().toStdString();
    const auto portNumber = static_cast<std::int64_t>(port->value());
    if (hostText.empty() || portNumber <= 0) {
        showError(QStringLiteral("主机/IP不能为空，端口不能为0"));
        return;
    }
    ClientOptions options;
    options.serverAddr = hostText + ":" + std::to_string(portNumber);
    if (ssl->isChecked()) {
        if (conf.CACert.empty()) {
            showError(QStringLiteral("证书未配置,服务端单向认证只需配置CA证书,"
                                     "双向认证还需配置客户端证书及秘钥"));
            return;
        }
        options.serverAddr = "ssl://" + options.serverAddr;
        auto tls = newTLSConfig(conf.CACert, conf.TLSCert, conf.TLSKey);
        if (tls) {
            options.tls = *std::move(tls);
        } else {
            // The attempt goes on over TLS with the system's authorities.
            showError(QStringLiteral("证书加载错误:") + fromUtf8(tls.error().message));
        }
    }
    options.username = username->text().toStdString();
    options.password = password->text().toStdString();
    options.proxy = proxyFor(hostText, environmentVariable);

    mqttClient = std::make_unique<MqttClient>(std::move(options));
    m_connecting = true;
    const MqttClient* attempt = mqttClient.get();
    mqttClient->connectAsync([this, attempt](Status outcome) {
        QMetaObject::invokeMethod(
            this, [this, attempt, outcome] { onConnectOutcome(attempt, outcome); },
            Qt::QueuedConnection);
    });
}

void TeskMainWindow::onConnectOutcome(const MqttClient* attempt, const Status& outcome) {
    if (attempt != mqttClient.get()) {
        return;
    }
    m_connecting = false;
    if (!outcome) {
        showError(QStringLiteral("连接失败:") + fromUtf8(outcome.error().message));
        return;
    }
    Save();
    setConnectedState(true);
    FrameFeed* feed = m_feed;
    mqttClient->subscribe(
        "/gateway/+/up", 0,
        [feed](std::string_view, std::string_view payload) { feed->handleUplink(payload); },
        [this](Status subscribed) {
            if (subscribed) {
                return;
            }
            QMetaObject::invokeMethod(
                this,
                [this, message = subscribed.error().message] {
                    showError(QStringLiteral("订阅失败:") + fromUtf8(message));
                },
                Qt::QueuedConnection);
        });
}

void TeskMainWindow::setConnectedState(bool connected) {
    for (QWidget* field : std::initializer_list<QWidget*>{host, port, username, password}) {
        field->setEnabled(!connected);
    }
    disconnect->setEnabled(connected);
    connect->setEnabled(!connected);
    ssl->setEnabled(!connected);
    caConf->setEnabled(!connected); // after a disconnect, whatever the SSL/TLS box shows
}

void TeskMainWindow::Disconnect() {
    setConnectedState(false);
    if (mqttClient) {
        mqttClient->disconnect();
    }
}

void TeskMainWindow::SSL() {
    conf.SSL = ssl->isChecked();
    caConf->setEnabled(conf.SSL);
}

void TeskMainWindow::Config() {
    CertificateDialog dlg({conf.CACert, conf.TLSCert, conf.TLSKey}, m_picker, this);
    if (dlg.exec() != QDialog::Accepted) {
        return;
    }
    const CertificatePaths chosen = dlg.paths();
    conf.CACert = chosen.caCert;
    conf.TLSCert = chosen.tlsCert;
    conf.TLSKey = chosen.tlsKey;
}

} // namespace ambrel
