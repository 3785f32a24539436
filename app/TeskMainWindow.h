#pragma once

#include "app/FilePicker.h"
#include "config/Config.h"
#include "config/PasswordStore.h"
#include "frames/TeskModel.h"

#include <QIcon>
#include <QMainWindow>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTableView;

namespace ambrel {

class BrokerConnection;
class CaptureController;
class CodecController;
class ConnectionController;
class DetailsController;
class DeviceFilterController;
class DownlinkController;
class FrameFeed;
class ComposerController;
class HelpController;
class LiveViewController;
class MqttClient;
class PlanController;
class RowActionsController;
class NumberField;
class StatisticsController;
class StreamStatusBar;

// The one window: connection bar, received-frame table, receive settings and send area, with a
// menu bar and a status bar around them. It builds the form and the menus and hands each
// feature's controller what it needs; every user action of the form is one method bound to one
// widget, and each reads the form when it runs. The features' state lives in their
// controllers.
class TeskMainWindow : public QMainWindow {
    Q_OBJECT

public:
    // `screen` is the primary screen's size, from which the window takes its initial size.
    TeskMainWindow(QSize screen, std::shared_ptr<const PasswordStore> passwords,
                   FilePicker picker = systemFilePicker(), QWidget* parent = nullptr);
    ~TeskMainWindow() override;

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
    FrameFeed* feed() const;
    const MqttClient* client() const;
    const ambrel::Config& config() const;
    const std::string& configFileName() const;
    ConnectionController* connection() const { return m_connection.get(); }
    LiveViewController* liveView() const { return m_liveView.get(); }
    RowActionsController* rowActions() const { return m_rowActions.get(); }
    CaptureController* capture() const { return m_capture.get(); }
    StatisticsController* statistics() const { return m_statistics.get(); }
    DownlinkController* downlinks() const { return m_downlinks.get(); }
    CodecController* codecs() const { return m_codecs.get(); }
    DetailsController* details() const { return m_details.get(); }
    PlanController* plans() const { return m_plans.get(); }
    // Makes a frame current in the table, by its arrival number.
    void showFrame(std::int64_t index);
    void proposePlan();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QWidget* buildConnectionBar();
    QWidget* buildTable(int minimumWidth);
    void installRowHeader();
    QWidget* buildReceiveSettings();
    QWidget* buildSendArea();
    void buildMenus();
    void buildControllers(std::shared_ptr<const PasswordStore> passwords, FilePicker picker);
    void bindActions();
    void linkFeatures();

    TeskModel* m_model; // a child: deleted by ~QObject, after every member below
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
    QAction* m_openAction = nullptr;
    QAction* m_recordAction = nullptr;
    QAction* m_exportAction = nullptr;
    QAction* m_pauseAction = nullptr;
    QAction* m_followAction = nullptr;
    QAction* m_statisticsAction = nullptr;
    QAction* m_failureLogAction = nullptr;
    QAction* m_detailsAction = nullptr;
    QAction* m_codecsAction = nullptr;
    QAction* m_feedAction = nullptr;
    QAction* m_planAction = nullptr;
    QAction* m_composeAction = nullptr;
    QAction* m_manualAction = nullptr;
    QAction* m_aboutAction = nullptr;
    StreamStatusBar* m_statusBar = nullptr;
    QIcon m_icon;

    // Destroyed bottom-up: the controllers before the connection whose feed and filter they
    // use, the connection (which stops the network thread) before the model.
    std::unique_ptr<BrokerConnection> m_broker;
    std::unique_ptr<ConnectionController> m_connection;
    std::unique_ptr<DownlinkController> m_downlinks;
    std::unique_ptr<LiveViewController> m_liveView;
    std::unique_ptr<StatisticsController> m_statistics;
    std::unique_ptr<CodecController> m_codecs;
    std::unique_ptr<DetailsController> m_details;
    std::unique_ptr<CaptureController> m_capture;
    std::unique_ptr<PlanController> m_plans;
    std::unique_ptr<DeviceFilterController> m_deviceFilter;
    std::unique_ptr<RowActionsController> m_rowActions;
    std::unique_ptr<ComposerController> m_composer;
    std::unique_ptr<HelpController> m_help;
};

} // namespace ambrel
