/*
 * Moves connection settings between the form, the settings file and the credential store, and
 * builds each connection attempt from the form. load() fills the record and the fields, and asks
 * the credential store for a password when the file holds none. connectBroker() starts an attempt,
 * or parks the click until the store has answered; the outcome returns through the connection's
 * signals, and success saves the settings and locks the fields. File writes go to a background
 * worker. load() has to run before save() or configureFeed(), because it sets the paths they write
 * to.
 */
#include "app/connection/ConnectionController.h"

#include "app/Boxes.h"
#include "app/NumberField.h"
#include "app/connection/CertificateDialog.h"
#include "app/connection/FeedDialog.h"
#include "broker/ServerAddress.h"
#include "config/ConfigFile.h"
#include "core/QtText.h"
#include "live/BrokerConnection.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <cstdio>
#include <initializer_list>

namespace ambrel {
namespace {

void logFailure(const char* what, const Error& error) {
    std::fprintf(stderr, "Ambrel: %s: %s\n", what, error.message.c_str());
}

} // namespace

ConnectionController::ConnectionController(ConnectionForm form, BrokerConnection& broker,
                                           std::shared_ptr<const PasswordStore> passwords,
                                           FilePicker picker, QWidget* owner)
    : m_form(form), m_broker(broker), m_passwords(std::move(passwords)),
      m_picker(std::move(picker)), m_owner(owner) {
    bindConnection();
}

void ConnectionController::bindConnection() {
    connect(&m_broker, &BrokerConnection::connected, this, &ConnectionController::onConnected);
    // The form is locked only in onConnected(), so an attempt that fails before that leaves the
    // fields editable for another try.
    connect(&m_broker, &BrokerConnection::failed, this, [this](const QString& text) {
        emit linkStateChanged(QStringLiteral("未连接"));
        showErrorBox(m_owner, QStringLiteral("连接失败:") + text);
    });
    // No attempt follows: the system's authorities instead would trust peers the operator did
    // not choose, and the password would go to them.
    connect(&m_broker, &BrokerConnection::tlsFailed, this, [this](const QString& text) {
        emit linkStateChanged(QStringLiteral("未连接"));
        showErrorBox(m_owner, QStringLiteral("证书加载错误:") + text);
    });
    // A refused subscription is reported without touching the link state, because the connection
    // itself may still be up.
    connect(&m_broker, &BrokerConnection::subscribeFailed, this, [this](const QString& text) {
        showErrorBox(m_owner, QStringLiteral("订阅失败:") + text);
    });
    // A dropped link changes only the announced state. The fields stay locked until
    // disconnectBroker() unlocks them.
    connect(&m_broker, &BrokerConnection::linkChanged, this, [this](bool up) {
        emit linkStateChanged(up ? QStringLiteral("已连接")
                                 : QStringLiteral("连接已断开,正在重连…"));
    });
}

void ConnectionController::load(const std::string& workingDirectory) {
    // The message format has its own file, so it is loaded ahead of the early returns below, which
    // concern only the settings file.
    loadFeed(workingDirectory);
    m_confFileName = ambrel::confFileName(workingDirectory);
    const auto text = readConfigFile(m_confFileName);
    if (!text) {
        // An oversized file is treated like one that does not decode: the user is told, and the
        // flag makes the next save move it aside first. A missing file passes silently, and other
        // read errors are only logged.
        if (text.error().is(ErrorKind::TooLarge)) {
            m_confFileUnusable = true;
            showErrorBox(m_owner,
                         QStringLiteral("配置文件格式错误:") + fromUtf8(text.error().message));
        } else if (!text.error().is(ErrorKind::NotFound)) {
            logFailure("the settings file was not read", text.error());
        }
        return;
    }
    if (const Status decoded = decodeConfig(*text, m_conf); !decoded) {
        m_confFileUnusable = true;
        showErrorBox(m_owner,
                     QStringLiteral("配置文件格式错误:") + fromUtf8(decoded.error().message));
        return;
    }
    m_form.host->setText(fromUtf8(m_conf.Host));
    m_form.port->setValue(static_cast<double>(m_conf.Port));
    m_form.username->setText(fromUtf8(m_conf.Username));
    m_form.password->setText(fromUtf8(m_conf.Password));
    m_form.ssl->setChecked(m_conf.SSL);
    // A password in the file wins; the store is asked only when the file has none.
    if (m_conf.Password.empty()) {
        // Set before read() is called: if the answer came during that call, setting it afterwards
        // would leave it true, and later clicks on connect would wait for an answer already given.
        m_passwordPending = true;
        // The answer may come after this controller is gone.
        m_passwords->read({m_conf.Host, m_conf.Port, m_conf.Username},
                          [self = QPointer(this)](Result<std::string> stored) {
                              if (self) {
                                  self->onPasswordRead(std::move(stored));
                              }
                          });
    }
}

// The store's answer fills the field, unless the user typed a password meanwhile.
void ConnectionController::onPasswordRead(Result<std::string> stored) {
    m_passwordPending = false;
    if (stored && m_form.password->text().isEmpty()) {
        m_form.password->setText(fromUtf8(*stored));
    } else if (!stored && !stored.error().is(ErrorKind::NotFound)) {
        logFailure("the password was not read from the credential store", stored.error());
    }
    // A parked click goes ahead whatever the store said, with the password field as it now stands.
    // The flag is cleared in the same step, since connectBroker() turns clicks away while it is
    // set.
    if (std::exchange(m_connectWhenAnswered, false)) {
        startAttempt();
    }
}

// Reads host, port, username and password from the form. The SSL choice and certificate paths are
// not read here: setTls() and configureCertificates() have already put them in the record.
void ConnectionController::save() {
    m_conf.Host = m_form.host->text().toStdString();
    m_conf.Port = static_cast<std::int64_t>(m_form.port->value());
    m_conf.Username = m_form.username->text().toStdString();
    m_conf.Password = m_form.password->text().toStdString();
    // Failures are not shown to the user; they go to standard error. Without a password the
    // store is not asked to keep anything, which on a fresh desktop would prompt for a new
    // keyring; an entry kept earlier for the account goes.
    const Account account{m_conf.Host, m_conf.Port, m_conf.Username};
    // Builds the callback for the store's answer. It keeps only the pointer `what`, which stays
    // valid however late the answer comes because the callers pass string literals.
    const auto report = [](const char* what) {
        return [what](const Status& done) {
            if (!done) {
                logFailure(what, done.error());
            }
        };
    };
    if (m_conf.Password.empty()) {
        m_passwords->remove(account,
                            report("the password was not removed from the credential store"));
    } else {
        m_passwords->write(account, m_conf.Password,
                           report("the password was not kept in the credential store"));
    }
    // The file is written and synced on the worker, saves in the order made: the UI thread
    // never waits for a disk.
    const bool setAside = std::exchange(m_confFileUnusable, false);
    // The path and the encoded text are made here and owned by the job, so later changes to m_conf
    // cannot reach a write that is still queued.
    const bool posted = m_fileWorker.post([path = m_confFileName, text = encodeConfig(m_conf),
                                           setAside] { writeSettings(path, text, setAside); });
    // If the worker does not take the job, the file is written on this thread so that the save is
    // not lost.
    if (!posted) {
        writeSettings(m_confFileName, encodeConfig(m_conf), setAside);
    }
}

bool ConnectionController::waitForSaves(std::chrono::milliseconds limit) {
    // The message format file is written by the same worker, so this waits for those writes too.
    return m_fileWorker.drain(limit);
}

// `setAside`: the file there could not be used; its content is not ours to destroy.
void ConnectionController::writeSettings(const std::string& path, const std::string& text,
                                         bool setAside) {
    // Has to come before the write, which puts the new text at the same path. The function is
    // static and uses only its arguments, so a queued job needs nothing from the controller.
    if (setAside) {
        if (const Status aside = setAsideConfigFile(path); aside) {
            std::fprintf(stderr,
                         "Ambrel: the settings file that could not be used was kept as %s.bad\n",
                         path.c_str());
        } else {
            logFailure("the settings file that could not be used was not set aside", aside.error());
        }
    }
    if (const Status written = writeConfigFile(path, text); !written) {
        logFailure("the settings file was not written", written.error());
    }
}

void ConnectionController::connectBroker() {
    // One attempt at a time: a click while one runs would otherwise replace its client.
    if (m_broker.isOpening() || m_connectWhenAnswered) {
        return;
    }
    // The click is remembered, not refused. onPasswordRead() starts the attempt unless
    // disconnectBroker() drops it first, and further clicks return above while it waits.
    if (m_passwordPending) {
        m_connectWhenAnswered = true;
        emit linkStateChanged(QStringLiteral("连接中…"));
        return;
    }
    startAttempt();
}

// Checks the form and starts the attempt; the network part runs on the client's own thread and
// its outcome comes back through the connection's signals.
void ConnectionController::startAttempt() {
    const std::string hostText = m_form.host->text().toStdString();
    // The cast cuts off a fraction, so 0.9 would become 0 and be refused below.
    const auto portNumber = static_cast<std::int64_t>(m_form.port->value());
    if (hostText.empty() || portNumber <= 0) {
        // The state is set back because a parked click has already announced that it is
        // connecting.
        emit linkStateChanged(QStringLiteral("未连接"));
        showErrorBox(m_owner, QStringLiteral("主机/IP不能为空，端口不能为0"));
        return;
    }
    ClientOptions options;
    BrokerConnection::TlsFiles files;
    options.serverAddr = hostText + ":" + std::to_string(portNumber);
    // The box itself decides here, not m_conf.SSL. Only the CA path is required; the client
    // certificate and key may be empty, which means the server alone is authenticated.
    if (m_form.ssl->isChecked()) {
        if (m_conf.CACert.empty()) {
            emit linkStateChanged(QStringLiteral("未连接"));
            showErrorBox(m_owner, QStringLiteral("证书未配置,服务端单向认证只需配置CA证书,"
                                                 "双向认证还需配置客户端证书及秘钥"));
            return;
        }
        options.serverAddr = "ssl://" + options.serverAddr;
        files = {m_conf.CACert, m_conf.TLSCert, m_conf.TLSKey};
    }
    options.username = m_form.username->text().toStdString();
    options.password = m_form.password->text().toStdString();
    // The proxy is looked up by the bare host, without the scheme or port that serverAddr carries.
    options.proxy = proxyFor(hostText, environmentVariable);
    // Handed over before open(), so a format chosen while connected takes effect with the next
    // attempt.
    m_broker.setFeed(m_feed);
    if (m_broker.open(std::move(options), std::move(files))) {
        emit linkStateChanged(QStringLiteral("连接中…"));
    }
}

// Runs before the connection subscribes to the uplinks.
void ConnectionController::onConnected() {
    // An attempt that fails never gets here, so it does not cause the settings to be rewritten.
    save();
    setConnectedState(true);
    emit linkStateChanged(QStringLiteral("已连接"));
}

void ConnectionController::setConnectedState(bool connected) {
    // The element type is spelled out because the widgets are of different classes, from which no
    // common list type can be deduced.
    for (QWidget* field : std::initializer_list<QWidget*>{m_form.host, m_form.port, m_form.username,
                                                          m_form.password}) {
        field->setEnabled(!connected);
    }
    m_form.disconnect->setEnabled(connected);
    m_form.connect->setEnabled(!connected);
    m_form.ssl->setEnabled(!connected);
    m_form.certificates->setEnabled(!connected); // after a disconnect, whatever the box shows
}

void ConnectionController::disconnectBroker() {
    // Drops a parked click; otherwise the store's late answer would start an attempt after the
    // user chose to leave.
    m_connectWhenAnswered = false;
    setConnectedState(false);
    m_broker.close();
    // Announced after close(), so it is the last word even if closing raises a link signal of its
    // own.
    emit linkStateChanged(QStringLiteral("未连接"));
    emit disconnected();
}

void ConnectionController::setTls() {
    // Recorded at once because save() does not read this box. Nothing is written to disk here.
    m_conf.SSL = m_form.ssl->isChecked();
    m_form.certificates->setEnabled(m_conf.SSL);
}

// A file that cannot be used is said, and the gateway format read until it is replaced.
void ConnectionController::loadFeed(const std::string& workingDirectory) {
    // Kept even when reading fails, so that a format chosen later can replace the file.
    m_feedFileName = feedFileName(workingDirectory);
    Result<FeedSettings> feed = readFeedSettings(m_feedFileName);
    if (!feed) {
        showErrorBox(m_owner, QStringLiteral("消息格式文件无法使用,本次按网关格式连接:") +
                                  fromUtf8(feed.error().message));
        m_feed = {};
    } else {
        m_feed = std::move(feed).value();
    }
    announceFeed();
}

void ConnectionController::announceFeed() {
    // The default gives an empty text; otherwise it is the format's name and the topic filter,
    // joined by a dot.
    emit feedChanged(m_feed.isDefault() ? QString()
                                        : fromUtf8(std::string(feedFormatName(m_feed.format)) +
                                                   " · " + m_feed.topicFilter));
}

void ConnectionController::configureFeed() {
    FeedDialog dialog(m_feed, m_owner);
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    const Result<FeedSettings> chosen = dialog.settings();
    // An unchanged choice ends here, so it causes neither a signal nor a write.
    if (!chosen || *chosen == m_feed) {
        return;
    }
    m_feed = *chosen;
    announceFeed();
    // The job owns copies of the path and the settings, so another choice made meanwhile cannot
    // alter this write.
    const bool posted = m_fileWorker.post([path = m_feedFileName, feed = m_feed] {
        if (const Status written = writeFeedSettings(path, feed); !written) {
            logFailure("the message format was not saved", written.error());
        }
    });
    if (!posted) {
        if (const Status written = writeFeedSettings(m_feedFileName, m_feed); !written) {
            logFailure("the message format was not saved", written.error());
        }
    }
}

void ConnectionController::configureCertificates() {
    CertificateDialog dialog({m_conf.CACert, m_conf.TLSCert, m_conf.TLSKey}, m_picker, m_owner);
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    // Only the record changes here. The paths reach the file with the next save(), and a running
    // connection keeps the files it was opened with.
    const CertificatePaths chosen = dialog.paths();
    m_conf.CACert = chosen.caCert;
    m_conf.TLSCert = chosen.tlsCert;
    m_conf.TLSKey = chosen.tlsKey;
}

} // namespace ambrel
