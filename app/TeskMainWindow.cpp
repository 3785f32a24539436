#include "app/TeskMainWindow.h"

#include "app/NumberField.h"
#include "app/SortHeader.h"
#include "config/ConfigFile.h"
#include "core/QtText.h"

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>

namespace ambrel {
namespace {

constexpr int kMargin = 9;
constexpr int kSpacing = 6;
constexpr std::chrono::seconds kPasswordReadLimit{5};

template <class Box> Box* box(int margin = kMargin, int spacing = kSpacing) {
    auto* layout = new Box;
    layout->setContentsMargins(margin, margin, margin, margin);
    layout->setSpacing(spacing);
    return layout;
}

QLabel* label(const char* text) {
    return new QLabel(QString::fromUtf8(text));
}

template <class Widget> Widget* named(Widget* widget, const char* name) {
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

QPlainTextEdit* multiLineField(const char* name) {
    auto* field = named(new QPlainTextEdit, name);
    field->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    field->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    field->setTabChangesFocus(true);
    return field;
}

void logFailure(const char* what, const Error& error) {
    std::fprintf(stderr, "Ambrel: %s: %s\n", what, error.message.c_str());
}

} // namespace

TeskMainWindow::TeskMainWindow(QSize screen, PasswordStore passwords, FilePicker picker,
                               QWidget* parent)
    : QMainWindow(parent), m_model(new TeskModel(this)),
      m_connection(std::make_unique<BrokerConnection>(*m_model, stdout)),
      m_passwords(std::move(passwords)), m_picker(std::move(picker)),
      m_icon(QStringLiteral(":/ambrel.png")) {
    setWindowTitle(QStringLiteral("Ambrel"));
    if (!m_icon.isNull()) {
        setWindowIcon(m_icon);
    }
    resize(screen.width() - 200, screen.height() - 100);

    auto* central = new QWidget;
    auto* rows = box<QVBoxLayout>();
    central->setLayout(rows);
    setCentralWidget(central);

    rows->addWidget(buildConnectionBar());
    auto* work = box<QHBoxLayout>();
    work->addWidget(buildTable((3 * screen.width() - 600) / 5));
    auto* side = box<QVBoxLayout>();
    side->addWidget(buildReceiveSettings());
    side->addWidget(buildSendArea());
    work->addLayout(side);
    rows->addLayout(work);

    m_timedSend.setSingleShot(true);
    QObject::connect(&m_timedSend, &QTimer::timeout, this, &TeskMainWindow::timeSendLoop);
    buildMenus();
    buildStatusBar();
    bindActions();
    bindConnection();
    bindLiveView();
    m_hostEdit->setFocus();
}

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
    m_tableView->verticalHeader()->hide();
    // Fixed row heights keep the view's work independent of the number of rows.
    m_tableView->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    auto* header = new SortHeader(m_tableView);
    m_tableView->setHorizontalHeader(header);
    header->setSectionsClickable(true);
    header->setDefaultSectionSize(100);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setSectionsMovable(true);
    header->setHighlightSections(false);
    m_tableView->setModel(m_model);
    fitTextColumns(header);
    header->setSortIndicator(TeskModel::IndexColumn, Qt::AscendingOrder);
    m_tableView->setSortingEnabled(true); // sorts by 序号 ascending, as the header shows

    m_tableView->installEventFilter(this);
    m_tableView->setContextMenuPolicy(Qt::ActionsContextMenu);
    const auto addMenuEntry = [this](const char* text, void (TeskMainWindow::*action)()) {
        auto* entry = new QAction(QString::fromUtf8(text), m_tableView);
        QObject::connect(entry, &QAction::triggered, this, action);
        m_tableView->addAction(entry);
    };
    addMenuEntry("复制终端EUI", &TeskMainWindow::tv_ItemDevEUICopy);
    addMenuEntry("复制网关EUI", &TeskMainWindow::tv_ItemGwEUICopy);
    addMenuEntry("查看原始数据", &TeskMainWindow::tv_ItemActivated);
    addMenuEntry("复制原始数据", &TeskMainWindow::tv_ItemCopy);
    return m_tableView;
}

// EUIs and times are read whole: their columns start wide enough for 16 hexadecimal digits
// and a full time; the user can still resize them.
void TeskMainWindow::fitTextColumns(QHeaderView* header) const {
    const QFontMetrics metrics(m_tableView->font());
    const int padding = 2 * m_tableView->style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 12;
    const auto fit = [&](int column, const QString& sample) {
        const int needed = metrics.horizontalAdvance(sample) + padding;
        header->resizeSection(column, std::max(header->defaultSectionSize(), needed));
    };
    fit(TeskModel::DevEuiColumn, QString(16, QLatin1Char('0')));
    fit(TeskModel::GatewayColumn, QString(16, QLatin1Char('0')));
    fit(TeskModel::TimeColumn, QStringLiteral("0000-00-00 00:00:00"));
}

QWidget* TeskMainWindow::buildReceiveSettings() {
    auto* group = new QGroupBox(QStringLiteral("接收设置"));
    auto* layout = box<QVBoxLayout>(kMargin, 0);
    group->setLayout(layout);

    auto* mode = box<QHBoxLayout>();
    m_seeRadio = named(new QRadioButton(QStringLiteral("只看")), "see");
    m_noSeeRadio = named(new QRadioButton(QStringLiteral("不看")), "noSee");
    mode->addWidget(label("只看或不看的终端"));
    mode->addWidget(m_seeRadio);
    mode->addWidget(m_noSeeRadio);
    layout->addLayout(mode);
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
    m_frequencyField = named(new NumberField(3), "freq");
    m_sfCombo = named(new QComboBox, "sf");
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

void TeskMainWindow::bindActions() {
    QObject::connect(m_connectButton, &QPushButton::clicked, this, &TeskMainWindow::Connect);
    QObject::connect(m_disconnectButton, &QPushButton::clicked, this, &TeskMainWindow::Disconnect);
    QObject::connect(m_sslCheck, &QCheckBox::clicked, this, &TeskMainWindow::SSL);
    QObject::connect(m_certificateButton, &QPushButton::clicked, this, &TeskMainWindow::Config);
    QObject::connect(m_cleanButton, &QPushButton::clicked, this, &TeskMainWindow::Clean);
    QObject::connect(m_applyButton, &QPushButton::clicked, this, &TeskMainWindow::SetDeviceList);
    QObject::connect(m_timeSendCheck, &QCheckBox::clicked, this, &TeskMainWindow::TimeSend);
    QObject::connect(m_sendButton, &QPushButton::clicked, this, &TeskMainWindow::SendMsg);
    QObject::connect(m_tableView, &QTableView::activated, this, &TeskMainWindow::tv_ItemActivated);
    QObject::connect(m_seeRadio, &QRadioButton::toggled, this,
                     [this](bool checked) { m_connection->filter().setWatchOnly(checked); });
    // Every new frame leaves no row selected and no current row.
    QObject::connect(m_model, &TeskModel::rowsInserted, m_tableView,
                     [this] { m_tableView->selectionModel()->clear(); });
}

void TeskMainWindow::setDefaults() {
    m_portField->setValue(1883);
    m_fPortField->setValue(1);
    m_intervalField->setValue(1000);
    m_frequencyField->setValue(500.3);
    m_sfCombo->setCurrentIndex(0);
    m_noSeeRadio->setChecked(true);
    m_asciiRadio->setChecked(true);
}

void TeskMainWindow::Load(const std::string& workingDirectory) {
    m_confFileName = ambrel::confFileName(workingDirectory);
    const auto text = readConfigFile(m_confFileName);
    if (!text) {
        if (text.error().code == EFBIG) {
            m_confFileUnusable = true;
            showError(QStringLiteral("配置文件格式错误:") + fromUtf8(text.error().message));
        } else if (text.error().code != ENOENT) {
            logFailure("the settings file was not read", text.error());
        }
        return;
    }
    if (const Status decoded = decodeConfig(*text, m_conf); !decoded) {
        m_confFileUnusable = true;
        showError(QStringLiteral("配置文件格式错误:") + fromUtf8(decoded.error().message));
        return;
    }
    m_hostEdit->setText(fromUtf8(m_conf.Host));
    m_portField->setValue(static_cast<double>(m_conf.Port));
    m_usernameEdit->setText(fromUtf8(m_conf.Username));
    std::string secret = m_conf.Password;
    if (secret.empty()) {
        const auto stored =
            m_passwords.read({m_conf.Host, m_conf.Port, m_conf.Username}, kPasswordReadLimit);
        if (stored) {
            secret = *stored;
        } else if (stored.error().code != ENOENT) {
            logFailure("the password was not read from the credential store", stored.error());
        }
    }
    m_passwordEdit->setText(fromUtf8(secret));
    m_sslCheck->setChecked(m_conf.SSL);
}

void TeskMainWindow::Save() {
    m_conf.Host = m_hostEdit->text().toStdString();
    m_conf.Port = static_cast<std::int64_t>(m_portField->value());
    m_conf.Username = m_usernameEdit->text().toStdString();
    m_conf.Password = m_passwordEdit->text().toStdString();
    // Failures are not shown to the user; they go to standard error. Without a password the
    // store is not asked to keep anything, which on a fresh desktop would prompt for a new
    // keyring; an entry kept earlier for the account goes.
    const Account account{m_conf.Host, m_conf.Port, m_conf.Username};
    const auto report = [](const char* what) {
        return [what](const Status& done) {
            if (!done) {
                logFailure(what, done.error());
            }
        };
    };
    if (m_conf.Password.empty()) {
        m_passwords.remove(account,
                           report("the password was not removed from the credential store"));
    } else {
        m_passwords.write(account, m_conf.Password,
                          report("the password was not kept in the credential store"));
    }
    if (m_confFileUnusable) {
        // Its content is not ours to destroy.
        m_confFileUnusable = false;
        if (const Status aside = setAsideConfigFile(m_confFileName); aside) {
            std::fprintf(stderr,
                         "Ambrel: the settings file that could not be used was kept as %s.bad\n",
                         m_confFileName.c_str());
        } else {
            logFailure("the settings file that could not be used was not set aside", aside.error());
        }
    }
    if (const Status written = writeConfigFile(m_confFileName, encodeConfig(m_conf)); !written) {
        logFailure("the settings file was not written", written.error());
    }
}

void TeskMainWindow::showError(const QString& text) {
    QMessageBox box(QMessageBox::Critical, QStringLiteral("错误"), text, QMessageBox::Ok, this);
    box.exec();
}

} // namespace ambrel
