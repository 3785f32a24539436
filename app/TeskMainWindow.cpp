#include "app/TeskMainWindow.h"

#include "app/NumberField.h"
#include "app/QtText.h"
#include "app/SortHeader.h"
#include "config/ConfigFile.h"

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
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
#include <QTableView>
#include <QVBoxLayout>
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

} // namespace

TeskMainWindow::TeskMainWindow(QSize screen, PasswordStore passwords, FilePicker picker,
                               QWidget* parent)
    : QMainWindow(parent), m_model(new TeskModel(this)),
      m_feed(new FrameFeed(*m_model, m_filter, stdout, this)), m_passwords(std::move(passwords)),
      m_picker(std::move(picker)), icon(QStringLiteral(":/ambrel.png")) {
    setWindowTitle(QStringLiteral("Ambrel"));
    if (!icon.isNull()) {
        setWindowIcon(icon);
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
    bindActions();
    host->setFocus();
}

QWidget* TeskMainWindow::buildConnectionBar() {
    auto* bar = new QWidget;
    auto* layout = box<QHBoxLayout>(0);
    bar->setLayout(layout);
    host = named(new QLineEdit, "host");
    port = named(new NumberField(0), "port");
    port->setMinimumWidth(50);
    username = named(new QLineEdit, "username");
    password = named(new QLineEdit, "password");
    password->setEchoMode(QLineEdit::Password);
    connect = named(new QPushButton(QStringLiteral("连接")), "connect");
    disconnect = named(new QPushButton(QStringLiteral("断开连接")), "disconnect");
    disconnect->setEnabled(false);
    ssl = named(new QCheckBox(QStringLiteral("开启SSL/TLS")), "ssl");
    caConf = named(new QPushButton(QStringLiteral("证书配置")), "caConf");
    caConf->setEnabled(false);
    clean = named(new QPushButton(QStringLiteral("清空数据")), "clean");

    layout->addWidget(label("主机/IP:"));
    layout->addWidget(host);
    layout->addWidget(label("端口:"));
    layout->addWidget(port);
    layout->addWidget(label("用户名:"));
    layout->addWidget(username);
    layout->addWidget(label("密码:"));
    layout->addWidget(password);
    layout->addWidget(connect);
    layout->addWidget(disconnect);
    layout->addWidget(ssl);
    layout->addWidget(caConf);
    layout->addWidget(clean);
    return bar;
}

QWidget* TeskMainWindow::buildTable(int minimumWidth) {
    tv = named(new QTableView, "tv");
    tv->setMinimumWidth(minimumWidth);
    tv->setSelectionBehavior(QAbstractItemView::SelectRows);
    tv->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tv->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tv->setWordWrap(false);
    tv->verticalHeader()->hide();
    // Fixed row heights keep the view's work independent of the number of rows.
    tv->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    auto* header = new SortHeader(tv);
    tv->setHorizontalHeader(header);
    header->setSectionsClickable(true);
    header->setDefaultSectionSize(100);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setSectionsMovable(true);
    header->setHighlightSections(false);
    tv->setModel(m_model);
    header->setSortIndicator(TeskModel::IndexColumn, Qt::AscendingOrder);
    tv->setSortingEnabled(true); // sorts by 序号 ascending, as the header shows

    tv->installEventFilter(this);
    tv->setContextMenuPolicy(Qt::ActionsContextMenu);
    const auto addMenuEntry = [this](const char* text, void (TeskMainWindow::*action)()) {
        auto* entry = new QAction(QString::fromUtf8(text), tv);
        QObject::connect(entry, &QAction::triggered, this, action);
        tv->addAction(entry);
    };
    addMenuEntry("复制终端EUI", &TeskMainWindow::tv_ItemDevEUICopy);
    addMenuEntry("复制网关EUI", &TeskMainWindow::tv_ItemGwEUICopy);
    addMenuEntry("查看原始数据", &TeskMainWindow::tv_ItemActivated);
    addMenuEntry("复制原始数据", &TeskMainWindow::tv_ItemCopy);
    return tv;
}

QWidget* TeskMainWindow::buildReceiveSettings() {
    auto* group = new QGroupBox(QStringLiteral("接收设置"));
    auto* layout = box<QVBoxLayout>(kMargin, 0);
    group->setLayout(layout);

    auto* mode = box<QHBoxLayout>();
    see = named(new QRadioButton(QStringLiteral("只看")), "see");
    noSee = named(new QRadioButton(QStringLiteral("不看")), "noSee");
    mode->addWidget(label("只看或不看的终端"));
    mode->addWidget(see);
    mode->addWidget(noSee);
    layout->addLayout(mode);
    auto* modes = new QButtonGroup(group);
    modes->addButton(see);
    modes->addButton(noSee);

    auto* list = box<QVBoxLayout>();
    devs = multiLineField("devs");
    list->addWidget(label("终端EUI列表,以逗号分隔:"));
    list->addWidget(devs);
    layout->addLayout(list);

    auto* buttons = box<QHBoxLayout>();
    apply = named(new QPushButton(QStringLiteral("确定")), "apply");
    buttons->addStretch();
    buttons->addWidget(apply);
    layout->addLayout(buttons);
    return group;
}

QWidget* TeskMainWindow::buildSendArea() {
    auto* group = new QGroupBox(QStringLiteral("发送区"));
    auto* layout = box<QVBoxLayout>(kMargin, 0);
    group->setLayout(layout);

    auto* grid = box<QGridLayout>();
    devEUI = named(new QLineEdit, "devEUI");
    gwEUI = named(new QLineEdit, "gwEUI");
    fPort = named(new NumberField(0), "fPort");
    freq = named(new NumberField(3), "freq");
    sf = named(new QComboBox, "sf");
    sf->addItems({"SF12", "SF11", "SF10", "SF9", "SF8", "SF7"});
    ascii = named(new QRadioButton(QStringLiteral("ASCII数据")), "ascii");
    noAscii = named(new QRadioButton(QStringLiteral("Hex数据")), "noAscii");
    timeSend = named(new QCheckBox(QStringLiteral("定时发送")), "timeSend");
    sendInterval = named(new NumberField(0), "sendInterval");
    grid->addWidget(label("终端EUI:"), 0, 0);
    grid->addWidget(devEUI, 0, 1);
    grid->addWidget(label("网关EUI:"), 0, 2);
    grid->addWidget(gwEUI, 0, 3);
    grid->addWidget(label("终端端口:"), 1, 0);
    grid->addWidget(fPort, 1, 1);
    grid->addWidget(label("发送频率:"), 1, 2);
    grid->addWidget(freq, 1, 3);
    grid->addWidget(label("扩频因子:"), 2, 0);
    grid->addWidget(sf, 2, 1);
    grid->addWidget(ascii, 2, 2);
    grid->addWidget(noAscii, 2, 3);
    grid->addWidget(timeSend, 3, 0);
    grid->addWidget(sendInterval, 3, 1);
    grid->addWidget(label("ms/次"), 3, 2);
    layout->addLayout(grid);
    auto* encodings = new QButtonGroup(group);
    encodings->addButton(ascii);
    encodings->addButton(noAscii);

    auto* message = box<QVBoxLayout>();
    msg = multiLineField("msg");
    message->addWidget(label("消息"));
    message->addWidget(msg);
    layout->addLayout(message);

    auto* buttons = box<QHBoxLayout>();
    send = named(new QPushButton(QStringLiteral("发送")), "send");
    buttons->addStretch();
    buttons->addWidget(send);
    layout->addLayout(buttons);
    return group;
}

void TeskMainWindow::bindActions() {
    QObject::connect(connect, &QPushButton::clicked, this, &TeskMainWindow::Connect);
    QObject::connect(disconnect, &QPushButton::clicked, this, &TeskMainWindow::Disconnect);
    QObject::connect(ssl, &QCheckBox::clicked, this, &TeskMainWindow::SSL);
    QObject::connect(caConf, &QPushButton::clicked, this, &TeskMainWindow::Config);
    QObject::connect(clean, &QPushButton::clicked, this, &TeskMainWindow::Clean);
    QObject::connect(apply, &QPushButton::clicked, this, &TeskMainWindow::SetDeviceList);
    QObject::connect(timeSend, &QCheckBox::clicked, this, &TeskMainWindow::TimeSend);
    QObject::connect(send, &QPushButton::clicked, this, &TeskMainWindow::SendMsg);
    QObject::connect(tv, &QTableView::activated, this, &TeskMainWindow::tv_ItemActivated);
    QObject::connect(see, &QRadioButton::toggled, this,
                     [this](bool checked) { m_filter.setWatchOnly(checked); });
    // Every new frame leaves no row selected and no current row.
    QObject::connect(m_model, &TeskModel::rowsInserted, tv,
                     [this] { tv->selectionModel()->clear(); });
}

void TeskMainWindow::setDefaults() {
    port->setValue(1883);
    fPort->setValue(1);
    sendInterval->setValue(1000);
    freq->setValue(500.3);
    sf->setCurrentIndex(0);
    noSee->setChecked(true);
    ascii->setChecked(true);
}

void TeskMainWindow::Load(const std::string& workingDirectory) {
    confFileName = ambrel::confFileName(workingDirectory);
    const auto text = readConfigFile(confFileName);
    if (!text) {
        return;
    }
    if (const auto error = decodeConfig(*text, conf)) {
        showError(QStringLiteral("配置文件格式错误:") + fromUtf8(error->message));
        return;
    }
    host->setText(fromUtf8(conf.Host));
    port->setValue(static_cast<double>(conf.Port));
    username->setText(fromUtf8(conf.Username));
    std::string secret = conf.Password;
    if (secret.empty()) {
        secret = m_passwords.read({conf.Host, conf.Port, conf.Username}, kPasswordReadLimit)
                     .value_or(std::string());
    }
    password->setText(fromUtf8(secret));
    ssl->setChecked(conf.SSL);
}

void TeskMainWindow::Save() {
    conf.Host = host->text().toStdString();
    conf.Port = static_cast<std::int64_t>(port->value());
    conf.Username = username->text().toStdString();
    conf.Password = password->text().toStdString();
    m_passwords.write({conf.Host, conf.Port, conf.Username}, conf.Password);
    (void)writeConfigFile(confFileName, encodeConfig(conf));
}

void TeskMainWindow::showError(const QString& text) {
    QMessageBox box(QMessageBox::Critical, QStringLiteral("错误"), text, QMessageBox::Ok, this);
    box.exec();
}

} // namespace ambrel
