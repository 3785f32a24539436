#pragma once

#include "app/CertificateDialog.h"
#include "broker/MqttClient.h"
#include "config/Config.h"
#include "config/PasswordStore.h"
#include "downlink/Downlink.h"
#include "frames/DeviceFilter.h"
#include "frames/FrameFeed.h"
#include "frames/TeskModel.h"

#include <QIcon>
#include <QMainWindow>
#include <QTimer>
#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTableView;

namespace ambrel {

class NumberField;

// The one window: connection bar, received-frame table, receive settings and send area.
// Every user action is one method bound to one widget; each reads the form when it runs.
class TeskMainWindow : public QMainWindow {
    Q_OBJECT

public:
    // `screen` is the primary screen's size, from which the window takes its initial size.
    TeskMainWindow(QSize screen, PasswordStore passwords, FilePicker picker = systemFilePicker(),
                   QWidget* parent = nullptr);

    // The form's start-up values.
    void setDefaults();
    // Fixes confFileName in the working directory and loads the settings file into conf and
    // the connection fields.
    void Load(const std::string& workingDirectory);
    // Copies the connection fields into conf, keeps the password in the credential store and
    // rewrites the settings file. Failures are not reported.
    void Save();

    void Connect();
    void Disconnect();
    void SSL();
    void Config();
    void Clean();
    void SetDeviceList();
    void TimeSend();
    void SetSend();
    void SendMsg();
    void tv_ItemActivated();
    void tv_ItemDevEUICopy();
    void tv_ItemGwEUICopy();
    void tv_ItemCopy();

    TeskModel* model() const { return m_model; }
    FrameFeed* feed() const { return m_feed; }
    const ambrel::Config& config() const { return conf; }
    const std::string& configFileName() const { return confFileName; }
    MqttClient* client() const { return mqttClient.get(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* buildConnectionBar();
    QWidget* buildTable(int minimumWidth);
    QWidget* buildReceiveSettings();
    QWidget* buildSendArea();
    void bindActions();
    void showError(const QString& text);
    void connectBroker();
    // One send attempt; shows its failure and reports it.
    Status sendMsg();
    void timeSendLoop();
    void onConnectOutcome(const MqttClient* client, const Status& outcome);
    void setConnectedState(bool connected);
    std::vector<int> selectedRows() const;
    void copyToClipboard(const std::string& text, const QString& failurePrefix);

    std::unique_ptr<MqttClient> mqttClient;
    bool m_connecting = false;
    TeskModel* m_model;
    QTableView* tv = nullptr;
    QLineEdit* host = nullptr;
    QLineEdit* username = nullptr;
    QLineEdit* password = nullptr;
    QLineEdit* gwEUI = nullptr;
    QLineEdit* devEUI = nullptr;
    NumberField* port = nullptr;
    NumberField* fPort = nullptr;
    NumberField* sendInterval = nullptr;
    NumberField* freq = nullptr;
    QPushButton* connect = nullptr;
    QPushButton* disconnect = nullptr;
    QPushButton* caConf = nullptr;
    QPushButton* clean = nullptr;
    QPushButton* apply = nullptr;
    QPushButton* send = nullptr;
    QRadioButton* see = nullptr;
    QRadioButton* noSee = nullptr;
    QRadioButton* ascii = nullptr;
    QRadioButton* noAscii = nullptr;
    QPlainTextEdit* devs = nullptr;
    QPlainTextEdit* msg = nullptr;
    QCheckBox* ssl = nullptr;
    QCheckBox* timeSend = nullptr;
    QComboBox* sf = nullptr;
    std::string confFileName;
    ambrel::Config conf;
    DeviceFilter m_filter; // holds the white and black device sets
    FrameFeed* m_feed;
    PasswordStore m_passwords;
    TokenGenerator m_tokens;
    QTimer m_timedSend; // the pause before the next timed send
    FilePicker m_picker;
    QIcon icon;
};

} // namespace ambrel
