#include "app/NumberField.h"
#include "app/StreamStatusBar.h"
#include "app/TeskMainWindow.h"
#include "broker/ServerAddress.h"
#include "core/QtText.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QPushButton>

namespace ambrel {

// Connecting to the broker and leaving it; the TLS choice and its certificate paths.

void TeskMainWindow::Connect() {
    // One attempt at a time: a click while one runs would otherwise replace its client.
    if (m_connection->isOpening()) {
        return;
    }
    connectBroker();
}

// Checks the form and starts the attempt; the network part runs on the client's own thread and
// its outcome comes back through the connection's signals.
void TeskMainWindow::connectBroker() {
    const std::string hostText = m_hostEdit->text().toStdString();
    const auto portNumber = static_cast<std::int64_t>(m_portField->value());
    if (hostText.empty() || portNumber <= 0) {
        showError(QStringLiteral("主机/IP不能为空，端口不能为0"));
        return;
    }
    ClientOptions options;
    BrokerConnection::TlsFiles files;
    options.serverAddr = hostText + ":" + std::to_string(portNumber);
    if (m_sslCheck->isChecked()) {
        if (m_conf.CACert.empty()) {
            showError(QStringLiteral("证书未配置,服务端单向认证只需配置CA证书,"
                                     "双向认证还需配置客户端证书及秘钥"));
            return;
        }
        options.serverAddr = "ssl://" + options.serverAddr;
        files = {m_conf.CACert, m_conf.TLSCert, m_conf.TLSKey};
    }
    options.username = m_usernameEdit->text().toStdString();
    options.password = m_passwordEdit->text().toStdString();
    options.proxy = proxyFor(hostText, environmentVariable);
    if (m_connection->open(std::move(options), std::move(files))) {
        m_statusBar->showLink(QStringLiteral("连接中…"));
    }
}

void TeskMainWindow::bindConnection() {
    BrokerConnection* connection = m_connection.get();
    QObject::connect(connection, &BrokerConnection::connected, this, &TeskMainWindow::onConnected);
    QObject::connect(connection, &BrokerConnection::failed, this, [this](const QString& text) {
        showError(QStringLiteral("连接失败:") + text);
    });
    // No attempt follows: the system's authorities instead would trust peers the operator did
    // not choose, and the password would go to them.
    QObject::connect(connection, &BrokerConnection::tlsFailed, this, [this](const QString& text) {
        showError(QStringLiteral("证书加载错误:") + text);
    });
    QObject::connect(
        connection, &BrokerConnection::subscribeFailed, this,
        [this](const QString& text) { showError(QStringLiteral("订阅失败:") + text); });
}

// Runs before the connection subscribes to the uplinks.
void TeskMainWindow::onConnected() {
    Save();
    setConnectedState(true);
}

void TeskMainWindow::setConnectedState(bool connected) {
    for (QWidget* field :
         std::initializer_list<QWidget*>{m_hostEdit, m_portField, m_usernameEdit, m_passwordEdit}) {
        field->setEnabled(!connected);
    }
    m_disconnectButton->setEnabled(connected);
    m_connectButton->setEnabled(!connected);
    m_sslCheck->setEnabled(!connected);
    m_certificateButton->setEnabled(!connected); // after a disconnect, whatever the box shows
}

void TeskMainWindow::Disconnect() {
    setConnectedState(false);
    m_connection->close();
    m_statusBar->showLink(QStringLiteral("未连接"));
    if (m_recorder) {
        m_recorder->flush();
    }
}

void TeskMainWindow::SSL() {
    m_conf.SSL = m_sslCheck->isChecked();
    m_certificateButton->setEnabled(m_conf.SSL);
}

void TeskMainWindow::Config() {
    CertificateDialog dlg({m_conf.CACert, m_conf.TLSCert, m_conf.TLSKey}, m_picker, this);
    if (dlg.exec() != QDialog::Accepted) {
        return;
    }
    const CertificatePaths chosen = dlg.paths();
    m_conf.CACert = chosen.caCert;
    m_conf.TLSCert = chosen.tlsCert;
    m_conf.TLSKey = chosen.tlsKey;
}

} // namespace ambrel
