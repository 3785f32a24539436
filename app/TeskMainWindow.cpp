/*
 * Builds the main window and joins its features, which live in controllers. Widgets and menu
 * entries are made first, the controllers then receive pointers to them, and finally the signals
 * are connected: bindActions() ties clicks and menu entries to slots, linkFeatures() ties one
 * feature to another. Several controllers share the broker's feed, so they work on the same stream
 * of frames. Many slots here just forward to a controller; what touches several features at once,
 * such as Clean() or proposePlan(), is done in the window itself.
 */
#include "app/TeskMainWindow.h"

#include "app/NumberField.h"
#include "app/SortHeader.h"
#include "app/StreamStatusBar.h"
#include "app/capture/CaptureController.h"
#include "app/codecs/CodecController.h"
#include "app/connection/ConnectionController.h"
#include "app/details/DetailsController.h"
#include "app/downlink/ComposerController.h"
#include "app/downlink/DownlinkController.h"
#include "app/help/HelpController.h"
#include "app/live/DeviceFilterController.h"
#include "app/live/LiveViewController.h"
#include "app/plans/PlanController.h"
#include "app/plans/PlanDownlinkSender.h"
#include "app/rows/RowActionsController.h"
#include "app/statistics/StatisticsController.h"
#include "core/QtText.h"
#include "live/BrokerConnection.h"

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>

namespace ambrel {
namespace {

constexpr int kMargin = 9;
constexpr int kSpacing = 6;
// How long closing the window waits for a recording to reach the disk.
constexpr std::chrono::seconds kRecordingCloseLimit{1};

// The layout comes back without a parent; the widget or layout it is then put into becomes its
// owner. Nested boxes each add their own margin, so two levels with the default indent by 18
// pixels.
template <class Box> Box* box(int margin = kMargin, int spacing = kSpacing) {
    auto* layout = new Box;
    layout->setContentsMargins(margin, margin, margin, margin);
    layout->setSpacing(spacing);
    return layout;
}

QLabel* label(const char* text) {
    return new QLabel(QString::fromUtf8(text));
}

// Returns the widget under its own type, so that making, naming and storing it fit in one
// expression.
template <class Widget> Widget* named(Widget* widget, const char* name) {
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

// Without scroll bars a long text can still be scrolled with the cursor or the wheel. Tab moves on
// to the next field, so the key does not put a tab character into a message or an EUI list.
QPlainTextEdit* multiLineField(const char* name) {
    auto* field = named(new QPlainTextEdit, name);
    field->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    field->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    field->setTabChangesFocus(true);
    return field;
}

// Fits EUIs and times whole: their columns start wide enough for 16 hexadecimal digits and a
// full time; the user can still resize them.
void fitTextColumns(QTableView* view, QHeaderView* header) {
    const QFontMetrics metrics(view->font());
    // Room on both sides of the text: with a focus margin of 3 pixels this is 2 * 3 + 12 = 18.
    const int padding = 2 * view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 12;
    const auto fit = [&](int column, const QString& sample) {
        const int needed = metrics.horizontalAdvance(sample) + padding;
        // Only widens: a sample that needs 80 pixels leaves its column at the default size, one
        // that needs 140 gets 140. A header ignores sections it does not have, so this has to run
        // after the view got its model.
        header->resizeSection(column, std::max(header->defaultSectionSize(), needed));
    };
    fit(TeskModel::DevEuiColumn, QString(16, QLatin1Char('0')));
    fit(TeskModel::GatewayColumn, QString(16, QLatin1Char('0')));
    fit(TeskModel::TimeColumn, QStringLiteral("0000-00-00 00:00:00"));
}

QAction* menuEntry(QMenu* menu, const char* text, const char* name) {
    QAction* action = menu->addAction(QString::fromUtf8(text));
    action->setObjectName(QString::fromLatin1(name));
    return action;
}

} // namespace

// The order of the steps counts. The controllers are given the widgets, the actions and the status
// bar, so all of these must exist before buildControllers(); bindActions() and linkFeatures()
// connect to controllers and come after it. The input fields get their starting values from
// setDefaults(), which is a separate call.
TeskMainWindow::TeskMainWindow(QSize screen, std::shared_ptr<const PasswordStore> passwords,
                               FilePicker picker, QWidget* parent)
    : QMainWindow(parent), m_model(new TeskModel(this)), m_icon(QStringLiteral(":/ambrel.png")) {
    setWindowTitle(QStringLiteral("Ambrel"));
    if (!m_icon.isNull()) {
        setWindowIcon(m_icon);
    }
    // A screen of 1920 by 1080 gives a window of 1720 by 980.
    resize(screen.width() - 200, screen.height() - 100);

    auto* central = new QWidget;
    auto* rows = box<QVBoxLayout>();
    central->setLayout(rows);
    setCentralWidget(central);

    rows->addWidget(buildConnectionBar());
    auto* work = box<QHBoxLayout>();
    // Three fifths of the window's width: for a screen 1920 wide, (5760 - 600) / 5 = 1032, which
    // is 3/5 of 1720.
    work->addWidget(buildTable((3 * screen.width() - 600) / 5));
    auto* side = box<QVBoxLayout>();
    side->addWidget(buildReceiveSettings());
    side->addWidget(buildSendArea());
    work->addLayout(side);
    rows->addLayout(work);

    buildMenus();
    buildControllers(std::move(passwords), std::move(picker));
    bindActions();
    linkFeatures();
    m_hostEdit->setFocus();
}

TeskMainWindow::~TeskMainWindow() = default;

QWidget* TeskMainWindow::buildConnectionBar() {
    auto* bar = new QWidget;
    auto* layout = box<QHBoxLayout>(0);
    bar->setLayout(layout);
    m_hostEdit = named(new QLineEdit, "host");
    m_portField = named(new NumberField(0), "port");
    m_portField->setMinimumWidth(50);
    m_usernameEdit = named(new QLineEdit, "username");
    m_passwordEdit = named(new QLineEdit, "password");
    m_passwordEdit->setEchoMode(QLineEdit::Password);
    m_connectButton = named(new QPushButton(QStringLiteral("连接")), "connect");
    m_disconnectButton = named(new QPushButton(QStringLiteral("断开连接")), "disconnect");
    // Matches a window that opens without a connection. ConnectionController is handed this
    // button, and the certificate button below, in buildControllers().
    m_disconnectButton->setEnabled(false);
    m_sslCheck = named(new QCheckBox(QStringLiteral("开启SSL/TLS")), "ssl");
    m_certificateButton = named(new QPushButton(QStringLiteral("证书配置")), "caConf");
    m_certificateButton->setEnabled(false);
    m_cleanButton = named(new QPushButton(QStringLiteral("清空数据")), "clean");

    layout->addWidget(label("主机/IP:"));
    layout->addWidget(m_hostEdit);
    layout->addWidget(label("端口:"));
    layout->addWidget(m_portField);
    layout->addWidget(label("用户名:"));
    layout->addWidget(m_usernameEdit);
    layout->addWidget(label("密码:"));
    layout->addWidget(m_passwordEdit);
    layout->addWidget(m_connectButton);
    layout->addWidget(m_disconnectButton);
    layout->addWidget(m_sslCheck);
    layout->addWidget(m_certificateButton);
    layout->addWidget(m_cleanButton);
    return bar;
}

QWidget* TeskMainWindow::buildTable(int minimumWidth) {
    m_tableView = named(new QTableView, "tv");
    m_tableView->setMinimumWidth(minimumWidth);
    m_tableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_tableView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_tableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tableView->setWordWrap(false);
    installRowHeader();
    auto* header = new SortHeader(m_tableView);
    m_tableView->setHorizontalHeader(header);
    header->setSectionsClickable(true);
    header->setDefaultSectionSize(100);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setSectionsMovable(true);
    header->setHighlightSections(false);
    // Both headers are in place by now, so this call gives them the model as well. The selection
    // model it hands to the column header is replaced by the header's own empty one. The sections
    // exist only from here on, which the next step relies on.
    m_tableView->setModel(m_model);
    fitTextColumns(m_tableView, header);
    // Must come before sorting is enabled: setSortingEnabled() sorts at once by whatever column
    // and order the header shows.
    header->setSortIndicator(TeskModel::IndexColumn, Qt::AscendingOrder);
    m_tableView->setSortingEnabled(true); // sorts by 序号 ascending, as the header shows

    return m_tableView;
}

QWidget* TeskMainWindow::buildReceiveSettings() {
    auto* group = new QGroupBox(QStringLiteral("接收设置"));
    // No spacing between the parts, as each nested layout already brings its own margin.
    auto* layout = box<QVBoxLayout>(kMargin, 0);
    group->setLayout(layout);

    auto* mode = box<QHBoxLayout>();
    m_seeRadio = named(new QRadioButton(QStringLiteral("只看")), "see");
    m_noSeeRadio = named(new QRadioButton(QStringLiteral("不看")), "noSee");
    mode->addWidget(label("只看或不看的终端"));
    mode->addWidget(m_seeRadio);
    mode->addWidget(m_noSeeRadio);
    layout->addLayout(mode);
    // Makes the two modes exclude each other. The group box owns the button group, which is no
    // widget and needs no place in a layout. Neither button is checked until setDefaults() picks
    // 不看.
    auto* modes = new QButtonGroup(group);
    modes->addButton(m_seeRadio);
    modes->addButton(m_noSeeRadio);

    auto* list = box<QVBoxLayout>();
    m_devicesEdit = multiLineField("devs");
    list->addWidget(label("终端EUI列表,以逗号分隔:"));
    list->addWidget(m_devicesEdit);
    layout->addLayout(list);

    auto* buttons = box<QHBoxLayout>();
    m_applyButton = named(new QPushButton(QStringLiteral("确定")), "apply");
    buttons->addStretch();
    buttons->addWidget(m_applyButton);
    layout->addLayout(buttons);
    return group;
}

QWidget* TeskMainWindow::buildSendArea() {
    auto* group = new QGroupBox(QStringLiteral("发送区"));
    auto* layout = box<QVBoxLayout>(kMargin, 0);
    group->setLayout(layout);

    auto* grid = box<QGridLayout>();
    m_devEuiEdit = named(new QLineEdit, "devEUI");
    m_gatewayEuiEdit = named(new QLineEdit, "gwEUI");
    m_fPortField = named(new NumberField(0), "fPort");
    // Three decimals, so 500.3 is shown as 500.300 and a value with more digits is rounded to the
    // third.
    m_frequencyField = named(new NumberField(3), "freq");
    m_sfCombo = named(new QComboBox, "sf");
    // Code that uses the index depends on this order: entry i is SF(12 - i), so 0 is SF12, which
    // setDefaults() selects, and 5 is SF7.
    m_sfCombo->addItems({"SF12", "SF11", "SF10", "SF9", "SF8", "SF7"});
    m_asciiRadio = named(new QRadioButton(QStringLiteral("ASCII数据")), "ascii");
    m_hexRadio = named(new QRadioButton(QStringLiteral("Hex数据")), "noAscii");
    m_timeSendCheck = named(new QCheckBox(QStringLiteral("定时发送")), "timeSend");
    m_intervalField = named(new NumberField(0), "sendInterval");
    grid->addWidget(label("终端EUI:"), 0, 0);
    grid->addWidget(m_devEuiEdit, 0, 1);
    grid->addWidget(label("网关EUI:"), 0, 2);
    grid->addWidget(m_gatewayEuiEdit, 0, 3);
    grid->addWidget(label("终端端口:"), 1, 0);
    grid->addWidget(m_fPortField, 1, 1);
    grid->addWidget(label("发送频率:"), 1, 2);
    grid->addWidget(m_frequencyField, 1, 3);
    grid->addWidget(label("扩频因子:"), 2, 0);
    grid->addWidget(m_sfCombo, 2, 1);
    grid->addWidget(m_asciiRadio, 2, 2);
    grid->addWidget(m_hexRadio, 2, 3);
    grid->addWidget(m_timeSendCheck, 3, 0);
    grid->addWidget(m_intervalField, 3, 1);
    grid->addWidget(label("ms/次"), 3, 2);
    layout->addLayout(grid);
    // A group of its own, so choosing an encoding never affects the receive mode.
    auto* encodings = new QButtonGroup(group);
    encodings->addButton(m_asciiRadio);
    encodings->addButton(m_hexRadio);

    auto* message = box<QVBoxLayout>();
    m_messageEdit = multiLineField("msg");
    message->addWidget(label("消息"));
    message->addWidget(m_messageEdit);
    layout->addLayout(message);

    auto* buttons = box<QHBoxLayout>();
    m_sendButton = named(new QPushButton(QStringLiteral("发送")), "send");
    buttons->addStretch();
    buttons->addWidget(m_sendButton);
    layout->addLayout(buttons);
    return group;
}

// Makes the entries and keeps those that a controller or bindActions() needs later. Only the quit
// entry is connected here, because it needs nothing but the window.
void TeskMainWindow::buildMenus() {
    QMenu* file = menuBar()->addMenu(QStringLiteral("文件(&F)"));
    m_openAction = menuEntry(file, "打开记录…", "openCaptureAction");
    m_openAction->setShortcut(QKeySequence::Open);
    m_recordAction = menuEntry(file, "记录到文件…", "recordAction");
    m_recordAction->setCheckable(true);
    m_exportAction = menuEntry(file, "导出表格…", "exportAction");
    file->addSeparator();
    QAction* quit = menuEntry(file, "退出", "quitAction");
    quit->setShortcut(QKeySequence::Quit);
    // Goes through closeEvent(), so quitting from the menu finishes a recording just as closing
    // the window does.
    QObject::connect(quit, &QAction::triggered, this, &QWidget::close);

    QMenu* view = menuBar()->addMenu(QStringLiteral("视图(&V)"));
    m_pauseAction = menuEntry(view, "暂停显示", "pauseAction");
    m_pauseAction->setCheckable(true);
    m_pauseAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
    m_followAction = menuEntry(view, "跟随最新", "followAction");
    m_followAction->setCheckable(true);
    view->addSeparator();
    m_statisticsAction = menuEntry(view, "链路统计", "linkStatisticsAction");
    m_failureLogAction = menuEntry(view, "解析失败记录", "failureLogAction");
    m_detailsAction = menuEntry(view, "帧详情", "frameDetailsAction");
    m_detailsAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_I));

    QMenu* tools = menuBar()->addMenu(QStringLiteral("工具(&T)"));
    m_codecsAction = menuEntry(tools, "负载解码器…", "codecsAction");
    m_composeAction = menuEntry(tools, "编码下行…", "composeDownlinkAction");
    m_planAction = menuEntry(tools, "测试计划…", "testPlanAction");
    tools->addSeparator();
    m_feedAction = menuEntry(tools, "消息格式…", "feedAction");

    QMenu* help = menuBar()->addMenu(QStringLiteral("帮助(&H)"));
    m_manualAction = menuEntry(help, "使用说明", "manualAction");
    m_manualAction->setShortcut(QKeySequence::HelpContents);
    m_aboutAction = menuEntry(help, "关于 Ambrel", "aboutAction");

    // Comes after the view menu because the bar copies the pause action's tooltip and connects its
    // button to that action in its constructor.
    m_statusBar = new StreamStatusBar(m_pauseAction);
    setStatusBar(m_statusBar);
}

// Each controller gets the widgets and menu entries of its feature.
void TeskMainWindow::buildControllers(std::shared_ptr<const PasswordStore> passwords,
                                      FilePicker picker) {
    // Made first, since most of the controllers below take the broker, its feed or its filter.
    // Further down, the details and the composer dereference m_codecs, and the composer
    // m_downlinks too, so those must already exist. Moving a line up past what it uses would
    // dereference an empty pointer.
    m_broker = std::make_unique<BrokerConnection>(*m_model, stdout);
    m_connection = std::make_unique<ConnectionController>(
        ConnectionForm{m_hostEdit, m_portField, m_usernameEdit, m_passwordEdit, m_sslCheck,
                       m_connectButton, m_disconnectButton, m_certificateButton},
        *m_broker, std::move(passwords), picker, this);
    m_downlinks = std::make_unique<DownlinkController>(
        SendArea{m_devEuiEdit, m_gatewayEuiEdit, m_fPortField, m_frequencyField, m_sfCombo,
                 m_asciiRadio, m_hexRadio, m_timeSendCheck, m_intervalField, m_messageEdit,
                 m_sendButton},
        *m_broker, this);
    m_liveView = std::make_unique<LiveViewController>(
        m_tableView, *m_model, m_broker->feed(), m_statusBar, m_pauseAction, m_followAction, this);
    m_statistics = std::make_unique<StatisticsController>(m_broker->feed(), this);
    m_codecs = std::make_unique<CodecController>(m_broker->feed(), m_statusBar, this);
    m_details = std::make_unique<DetailsController>(m_tableView, *m_model, *m_codecs, this);
    m_capture = std::make_unique<CaptureController>(
        *m_model, m_broker->feed(), m_broker->filter(), m_tableView, m_statusBar,
        CaptureController::Actions{m_recordAction, m_openAction, m_exportAction}, this);
    m_capture->setOpenFilePicker(picker);
    // The last use of the picker, hence the move; the connection and the capture above still
    // needed it.
    m_codecs->setFilePicker(std::move(picker));
    m_plans = std::make_unique<PlanController>(m_broker->feed(), *m_broker, m_statusBar, this);
    m_deviceFilter = std::make_unique<DeviceFilterController>(m_broker->filter(), m_devicesEdit,
                                                              m_seeRadio, this);
    m_rowActions = std::make_unique<RowActionsController>(m_tableView, *m_model, m_statusBar, this);
    m_composer = std::make_unique<ComposerController>(m_composeAction, m_tableView, *m_model,
                                                      *m_codecs, *m_downlinks, this);
    m_help = std::make_unique<HelpController>(m_manualAction, m_aboutAction, this);
}

// Every link between two features, in one place.
void TeskMainWindow::linkFeatures() {
    // Decoded frames have two receivers, the statistics and the plans, and neither knows of the
    // other or of the codecs.
    QObject::connect(m_codecs.get(), &CodecController::decoded, m_statistics.get(),
                     &StatisticsController::addDecoded);
    QObject::connect(m_codecs.get(), &CodecController::decoded, m_plans.get(),
                     &PlanController::addDecoded);
    QObject::connect(m_downlinks.get(), &DownlinkController::sent, m_statistics.get(),
                     &StatisticsController::addDownlink);
    QObject::connect(m_plans.get(), &PlanController::frameChosen, this, &TeskMainWindow::showFrame);
    // Stands between the plans and the send area: a downlink that falls due goes in through
    // send(), and done carries the outcome back to the plans. It is reached only through these
    // signals, so no member keeps it.
    auto* planDownlinks = new PlanDownlinkSender(*m_codecs, *m_downlinks, this);
    QObject::connect(m_plans.get(), &PlanController::downlinkDue, planDownlinks,
                     &PlanDownlinkSender::send);
    QObject::connect(planDownlinks, &PlanDownlinkSender::done, m_plans.get(),
                     &PlanController::addDownlink);
    QObject::connect(m_connection.get(), &ConnectionController::disconnected, m_capture.get(),
                     &CaptureController::flushRecording);
    // The capture controller knows just its own feature, so it asks the window to empty all of
    // them.
    QObject::connect(m_capture.get(), &CaptureController::cleanRequested, this,
                     &TeskMainWindow::Clean);
    // Handed over as functions, so the capture gets the state at the moment it asks, not the state
    // at start-up.
    m_capture->setExportMembers([this] { return m_codecs->exportMembers(); });
    m_capture->setConnectedQuery([this] { return m_broker->isConnected(); });
    // A second receiver of sent, beside the statistics. Naming the bar as context ends the
    // connection when the bar is destroyed, so the lambda cannot run after that.
    QObject::connect(m_downlinks.get(), &DownlinkController::sent, m_statusBar,
                     [this](const SentDownlink& downlink) {
                         m_statusBar->showNote(
                             QStringLiteral("已发送到 %1").arg(fromUtf8(downlink.gatewayEui)));
                     });
}

void TeskMainWindow::bindActions() {
    QObject::connect(m_connectButton, &QPushButton::clicked, this, &TeskMainWindow::Connect);
    QObject::connect(m_disconnectButton, &QPushButton::clicked, this, &TeskMainWindow::Disconnect);
    // clicked rather than toggled, here and for the timed sending box: a box set from code with
    // setChecked() does not run its slot, only a user's click does.
    QObject::connect(m_sslCheck, &QCheckBox::clicked, this, &TeskMainWindow::SSL);
    QObject::connect(m_certificateButton, &QPushButton::clicked, this, &TeskMainWindow::Config);
    QObject::connect(m_cleanButton, &QPushButton::clicked, this, &TeskMainWindow::Clean);
    QObject::connect(m_applyButton, &QPushButton::clicked, this, &TeskMainWindow::SetDeviceList);
    QObject::connect(m_timeSendCheck, &QCheckBox::clicked, this, &TeskMainWindow::TimeSend);
    QObject::connect(m_sendButton, &QPushButton::clicked, this, &TeskMainWindow::SendMsg);
    // Emitted for a double click or the Enter key, whichever the platform uses to activate an
    // item.
    QObject::connect(m_tableView, &QTableView::activated, this, &TeskMainWindow::tv_ItemActivated);

    QObject::connect(m_statisticsAction, &QAction::triggered, m_statistics.get(),
                     &StatisticsController::showWindow);
    QObject::connect(m_failureLogAction, &QAction::triggered, m_liveView.get(),
                     &LiveViewController::showFailureLog);
    QObject::connect(m_detailsAction, &QAction::triggered, m_details.get(),
                     &DetailsController::showWindow);
    QObject::connect(m_codecsAction, &QAction::triggered, m_codecs.get(),
                     &CodecController::showDialog);
    QObject::connect(m_planAction, &QAction::triggered, m_plans.get(), &PlanController::showWindow);
    QObject::connect(m_plans.get(), &PlanController::proposeRequested, this,
                     &TeskMainWindow::proposePlan);
    // Carries changes only; until the first one, the bar shows the 未连接 set in its own constructor.
    QObject::connect(m_connection.get(), &ConnectionController::linkStateChanged, m_statusBar,
                     &StreamStatusBar::showLink);
    QObject::connect(m_downlinks.get(), &DownlinkController::note, m_statusBar,
                     &StreamStatusBar::showNote);
    QObject::connect(m_feedAction, &QAction::triggered, m_connection.get(),
                     &ConnectionController::configureFeed);
    QObject::connect(m_connection.get(), &ConnectionController::feedChanged, m_statusBar,
                     &StreamStatusBar::showFeed);
}

// Puts the starting values into the fields. 1883 is the standard MQTT port without TLS, the
// interval is in milliseconds and so means one message a second, and index 0 is SF12. Since the
// boxes and buttons react to clicked, none of their slots run from here.
void TeskMainWindow::setDefaults() {
    m_portField->setValue(1883);
    m_fPortField->setValue(1);
    m_intervalField->setValue(1000);
    m_frequencyField->setValue(500.3);
    m_sfCombo->setCurrentIndex(0);
    m_noSeeRadio->setChecked(true);
    m_asciiRadio->setChecked(true);
}

// The feed is part of the broker, which the window holds, so the pointer must not be used after
// the window is gone.
FrameFeed* TeskMainWindow::feed() const {
    return &m_broker->feed();
}

const MqttClient* TeskMainWindow::client() const {
    return m_broker->client();
}

// The return type is written with its namespace because inside the class the plain name Config
// finds the slot Config().
const ambrel::Config& TeskMainWindow::config() const {
    return m_connection->config();
}

const std::string& TeskMainWindow::configFileName() const {
    return m_connection->configFileName();
}

// The connection and the codecs both read from the same directory. Save() below has no counterpart
// for the codecs: it writes through the connection alone.
void TeskMainWindow::Load(const std::string& workingDirectory) {
    m_connection->load(workingDirectory);
    m_codecs->load(workingDirectory);
}

void TeskMainWindow::Save() {
    m_connection->save();
}

void TeskMainWindow::Connect() {
    m_connection->connectBroker();
}

void TeskMainWindow::Disconnect() {
    m_connection->disconnectBroker();
}

void TeskMainWindow::SSL() {
    m_connection->setTls();
}

void TeskMainWindow::Config() {
    m_connection->configureCertificates();
}

// The check box has already changed when this runs, as clicked follows the change. The controller
// was given the box and the interval field, so nothing has to be passed.
void TeskMainWindow::TimeSend() {
    m_downlinks->toggleTimedSend();
}

void TeskMainWindow::SetSend() {
    m_downlinks->setSendEnabled();
}

void TeskMainWindow::SendMsg() {
    m_downlinks->sendOnce();
}

// The view's row header keeps a section per row, and its list keeps its size when emptied: a
// new header gives that memory back too.
void TeskMainWindow::installRowHeader() {
    auto* rows = new QHeaderView(Qt::Vertical, m_tableView);
    rows->hide();
    // Fixed row heights keep the view's work independent of the number of rows.
    rows->setSectionResizeMode(QHeaderView::Fixed);
    // If the view already has a model, the new header receives it, along with the selection model,
    // in this call. That is why Clean() can replace the header of a table in use.
    m_tableView->setVerticalHeader(rows); // deletes the header before it
}

// The table, the rows waiting while paused, the counts and the statistics all start again.
void TeskMainWindow::Clean() {
    m_model->Clean();
    // After the model was emptied, so the new header starts without sections; the other way round
    // it would first build one for every old row.
    installRowHeader();
    // Each feature drops what it derived from the old rows. A new controller that keeps data per
    // frame needs its own line here, or it would go on showing frames the table no longer has.
    m_liveView->clear();
    m_statistics->clear();
    m_codecs->clear();
    m_details->clear();
    m_plans->clear();
    // clear() also forgets the current cell, which clearSelection() would leave in place.
    m_tableView->selectionModel()->clear();
}

// Makes a frame current in the table (and so in 帧详情), by its arrival number.
void TeskMainWindow::showFrame(std::int64_t index) {
    const int row = m_model->rowOfIndex(index);
    // A negative row means the table does not hold the frame. The user gets a note, and the
    // current selection stays as it was.
    if (row < 0) {
        m_statusBar->showNote(QStringLiteral("第 %1 帧不在表中(已清空,或暂停显示中)").arg(index));
        return;
    }
    const QModelIndex cell = m_model->index(row, TeskModel::IndexColumn);
    // Moves the current cell and selects its whole row in one step, replacing the earlier
    // selection.
    m_tableView->selectionModel()->setCurrentIndex(cell, QItemSelectionModel::ClearAndSelect |
                                                             QItemSelectionModel::Rows);
    m_tableView->scrollTo(cell, QAbstractItemView::PositionAtCenter);
    // The request comes from the plans, whose window may have the focus or cover this one.
    raise();
    activateWindow();
}

// A plan from the devices of the selected rows, or from every device in the table.
void TeskMainWindow::proposePlan() {
    // The set keeps each device once and in sorted order: five selected frames from two devices
    // give two entries. With nothing selected it stays empty, which stands for every device.
    std::set<std::string> devices;
    for (const QModelIndex& row : m_tableView->selectionModel()->selectedRows()) {
        devices.emplace(m_model->devEui(row.row()));
    }
    m_plans->proposePlan(m_model->snapshot(),
                         std::vector<std::string>(devices.begin(), devices.end()));
}

void TeskMainWindow::SetDeviceList() {
    // The controller holds the list field and the 只看 button from its construction and needs no
    // arguments.
    m_deviceFilter->apply();
}

// Whatever was received before the close reaches the recording's file, within a bound.
void TeskMainWindow::closeEvent(QCloseEvent* event) {
    // Runs before the base class handles the event. The wait blocks the interface, so it is
    // limited to one second: a slow disk can delay closing by that much and no more.
    m_capture->finishRecording(kRecordingCloseLimit);
    QMainWindow::closeEvent(event);
}

// The row actions were given the table and the model, so this slot and the three copy slots below
// pass no rows along.
void TeskMainWindow::tv_ItemActivated() {
    m_rowActions->viewRawData();
}

void TeskMainWindow::tv_ItemDevEUICopy() {
    m_rowActions->copyDeviceEuis();
}

void TeskMainWindow::tv_ItemGwEUICopy() {
    m_rowActions->copyGatewayEuis();
}

void TeskMainWindow::tv_ItemCopy() {
    m_rowActions->copyRawData();
}

} // namespace ambrel
