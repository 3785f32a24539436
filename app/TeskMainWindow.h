#pragma once

#include "app/CertificateDialog.h"
#include "broker/BrokerConnection.h"
#include "capture/CaptureRecorder.h"
#include "config/Config.h"
#include "config/PasswordStore.h"
#include "downlink/Downlink.h"
#include "frames/TeskModel.h"
#include "stats/LinkStatistics.h"

#include <QIcon>
#include <QMainWindow>
#include <QTimer>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QCheckBox;
class QComboBox;
class QHeaderView;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTableView;

namespace ambrel {

class FailureLogWindow;
class LinkStatisticsWindow;
class NumberField;
class StreamStatusBar;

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
    // Copies the connection fields into m_conf, keeps the password in the credential store and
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

    // The 视图 menu: holding the table still while frames keep coming, keeping the newest row in
    // sight, and the list of uplinks that did not decode.
    void setPaused(bool paused);
    void setFollowing(bool following);
    void showFailureLog();
    void showLinkStatistics();
    // The 文件 menu: recording every message to a capture file, and exporting the table.
    void setRecording(bool recording);
    void exportTable();
    void openCapture();
    // How the 文件 menu asks for a file to write (a file dialog unless a test says otherwise);
    // files to read are asked for as the certificate dialog does.
    void setSaveFilePicker(FilePicker picker) { m_savePicker = std::move(picker); }
    void setOpenFilePicker(FilePicker picker) { m_picker = std::move(picker); }

    TeskModel* model() const { return m_model; }
    const LinkStatistics& statistics() const { return m_statistics; }
    FrameFeed* feed() const { return &m_connection->feed(); }
    const ambrel::Config& config() const { return m_conf; }
    const std::string& configFileName() const { return m_confFileName; }
    const MqttClient* client() const { return m_connection->client(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* buildConnectionBar();
    QWidget* buildTable(int minimumWidth);
    void fitTextColumns(QHeaderView* header) const;
    QWidget* buildReceiveSettings();
    QWidget* buildSendArea();
    void bindActions();
    void buildMenus();
    void buildStatusBar();
    void bindLiveView();
    void updateStatus();
    void checkRecording();
    void countRows(int first, int last);
    std::optional<std::vector<int>> exportScope();
    void bindConnection();
    void showError(const QString& text);
    void connectBroker();
    // One send attempt; shows its failure and reports it.
    Status sendMsg();
    void timeSendLoop();
    void onConnected();
    void setConnectedState(bool connected);
    std::vector<int> selectedRows() const;
    void copyToClipboard(const std::string& text, const QString& failurePrefix);

    TeskModel* m_model; // a child: deleted by ~QObject, after every member below
    // A member, so it is destroyed before the model and the widgets; it stops the network
    // thread before the feed and the filter that thread calls go away.
    std::unique_ptr<BrokerConnection> m_connection;
    QTableView* m_tableView = nullptr;
    QLineEdit* m_hostEdit = nullptr;
    QLineEdit* m_usernameEdit = nullptr;
    QLineEdit* m_passwordEdit = nullptr;
    QLineEdit* m_gatewayEuiEdit = nullptr;
    QLineEdit* m_devEuiEdit = nullptr;
    NumberField* m_portField = nullptr;
    NumberField* m_fPortField = nullptr;
    NumberField* m_intervalField = nullptr;
    NumberField* m_frequencyField = nullptr;
    QPushButton* m_connectButton = nullptr;
    QPushButton* m_disconnectButton = nullptr;
    QPushButton* m_certificateButton = nullptr;
    QPushButton* m_cleanButton = nullptr;
    QPushButton* m_applyButton = nullptr;
    QPushButton* m_sendButton = nullptr;
    QRadioButton* m_seeRadio = nullptr;
    QRadioButton* m_noSeeRadio = nullptr;
    QRadioButton* m_asciiRadio = nullptr;
    QRadioButton* m_hexRadio = nullptr;
    QPlainTextEdit* m_devicesEdit = nullptr;
    QPlainTextEdit* m_messageEdit = nullptr;
    QCheckBox* m_sslCheck = nullptr;
    QCheckBox* m_timeSendCheck = nullptr;
    QComboBox* m_sfCombo = nullptr;
    QAction* m_recordAction = nullptr;
    QAction* m_pauseAction = nullptr;
    QAction* m_followAction = nullptr;
    QAction* m_failureLogAction = nullptr;
    StreamStatusBar* m_statusBar = nullptr;
    FailureLogWindow* m_failureLog = nullptr;     // made when first asked for
    LinkStatisticsWindow* m_linkWindow = nullptr; // made when first asked for
    LinkStatistics m_statistics;                  // of the rows the table shows
    int m_statusTicks = 0;
    QTimer m_statusTimer;
    bool m_following = true;
    bool m_wasAtBottom = true; // before the rows being inserted
    std::uint64_t m_failuresShown = 0;
    std::string m_confFileName;
    bool m_confFileUnusable = false; // set aside before the first save
    ambrel::Config m_conf;
    PasswordStore m_passwords;
    TokenGenerator m_tokens;
    QTimer m_timedSend; // the pause before the next timed send
    FilePicker m_picker;
    FilePicker m_savePicker;
    std::shared_ptr<CaptureRecorder> m_recorder; // while recording
    QString m_recordingName;
    QIcon m_icon;
};

} // namespace ambrel
