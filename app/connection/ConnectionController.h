#pragma once

#include "app/FilePicker.h"
#include "config/Config.h"
#include "config/FeedSettings.h"
#include "config/PasswordStore.h"
#include "core/BackgroundWorker.h"

#include <QObject>
#include <QString>
#include <chrono>
#include <memory>
#include <string>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QWidget;

namespace ambrel {

class BrokerConnection;
class NumberField;

// The connection bar's widgets.
struct ConnectionForm {
    QLineEdit* host = nullptr;
    NumberField* port = nullptr;
    QLineEdit* username = nullptr;
    QLineEdit* password = nullptr;
    QCheckBox* ssl = nullptr;
    QPushButton* connect = nullptr;
    QPushButton* disconnect = nullptr;
    QPushButton* certificates = nullptr;
};

// The connection bar and what it drives: the settings (`Config`, its file and the password in
// the credential store), the TLS choice and its certificate paths, connecting and leaving the
// broker. It is the one place that says what state the link is in.
class ConnectionController : public QObject {
    Q_OBJECT

public:
    ConnectionController(ConnectionForm form, BrokerConnection& broker,
                         std::shared_ptr<const PasswordStore> passwords, FilePicker picker,
                         QWidget* owner);

    // Fixes the settings file's path in the working directory and loads it into the record
    // and the connection fields. The password from the credential store fills its field when
    // the store answers, later.
    void load(const std::string& workingDirectory);
    // Copies the connection fields into the record, keeps the password in the credential store
    // and rewrites the settings file (on a worker). Failures go to standard error.
    void save();
    // Waits until the settings files of the saves made so far are written, at most `limit`.
    bool waitForSaves(std::chrono::milliseconds limit);
    // "连接": checks the form and starts an attempt, unless one runs. Clicked before the
    // credential store has answered, the attempt starts once it has.
    void connectBroker();
    // "断开连接".
    void disconnectBroker();
    // "开启SSL/TLS" clicked.
    void setTls();
    // "证书配置".
    void configureCertificates();
    // 工具 → 消息格式…: the format and topic of the next connection, kept in Ambrel.feed.json.
    void configureFeed();
    const FeedSettings& feedSettings() const { return m_feed; }

    const Config& config() const { return m_conf; }
    const std::string& configFileName() const { return m_confFileName; }
    void setFilePicker(FilePicker picker) { m_picker = std::move(picker); }

signals:
    void linkStateChanged(const QString& state);
    // The format the next connection reads, as the status bar shows it: empty for the
    // gateway format on its own topic.
    void feedChanged(const QString& text);
    // The user left the broker.
    void disconnected();

private:
    void bindConnection();
    void startAttempt();
    void onPasswordRead(Result<std::string> stored);
    void onConnected();
    void setConnectedState(bool connected);
    static void writeSettings(const std::string& path, const std::string& text, bool setAside);
    void loadFeed(const std::string& workingDirectory);
    void announceFeed();

    ConnectionForm m_form;
    BrokerConnection& m_broker;
    std::shared_ptr<const PasswordStore> m_passwords;
    FilePicker m_picker;
    QWidget* m_owner;
    Config m_conf;
    std::string m_confFileName;
    FeedSettings m_feed;
    std::string m_feedFileName;
    bool m_confFileUnusable = false; // set aside before the first save
    bool m_passwordPending = false;  // the credential store has not answered yet
    bool m_connectWhenAnswered = false;
    BackgroundWorker m_fileWorker; // writes the settings file; closed first, within its bound
};

} // namespace ambrel
