/*
 * Drives the real main window through its widgets and checks what a user would see: first-start
 * values, sizes, texts, tab order, settings loaded and saved, and the password's way through the
 * credential store. A test usually builds a window with the Window fixture, optionally from the
 * text of a settings file, then finds widgets by object name and compares their state. Saves and
 * credential reads finish in the background, so a test has to wait for them before it looks at the
 * file or the field.
 */
#include "app/TeskMainWindow.h"
#include "app/help/HelpWindow.h"
#include "config/ConfigFile.h"
#include "support/ChildProcess.h"
#include "support/MessageBoxes.h"
#include "support/WindowFixture.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

namespace ambrel {
namespace {

using ambrel::testing::BoxAnswerer;
using ambrel::testing::Window;

// Presence of the variable is what counts: an empty value still turns the keyring tests on.
bool withKeyring() {
    return std::getenv("AMBREL_WITH_KEYRING") != nullptr;
}

// Turns the store's callback into a return value: the callback fills outcome, and waitFor runs
// until it is filled or gives up. In the second case value_or supplies an error, so a silent store
// and a failed read both reach the caller as a result that is not ok.
Result<std::string> stored(const PasswordStore& store, const Account& account) {
    std::optional<Result<std::string>> outcome;
    store.read(
        account, [&](Result<std::string> r) { outcome = std::move(r); }, testing::kWaitLimit);
    BoxAnswerer::waitFor([&] { return outcome.has_value(); });
    return outcome.value_or(Error{"no answer from the credential store"});
}

TEST(MainWindow, StartsWithTheDefaultsWhenThereIsNoFile) {
    const Window w;
    EXPECT_EQ(w.window->windowTitle(), "Ambrel");
    EXPECT_FALSE(w.window->windowIcon().isNull());
    EXPECT_EQ(w.number("port"), 1883);
    EXPECT_EQ(w.number("fPort"), 1);
    EXPECT_EQ(w.number("sendInterval"), 1000);
    // Both fields are the same spin box type but differ in decimals, so the displayed text is
    // compared as well as the number: three places for the frequency, none for the port.
    EXPECT_EQ(w.get<QDoubleSpinBox>("freq")->text(), "500.300");
    EXPECT_EQ(w.get<QDoubleSpinBox>("port")->text(), "1883");
    EXPECT_EQ(w.get<QComboBox>("sf")->currentText(), "SF12");
    EXPECT_TRUE(w.get<QRadioButton>("noSee")->isChecked());
    EXPECT_TRUE(w.get<QRadioButton>("ascii")->isChecked());
    for (const char* field : {"host", "username", "password", "devEUI", "gwEUI"}) {
        EXPECT_EQ(w.text(field), "") << field;
    }
    EXPECT_EQ(w.get<QLineEdit>("password")->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(w.get<QCheckBox>("ssl")->isChecked());
    EXPECT_FALSE(w.get<QCheckBox>("timeSend")->isChecked());
    EXPECT_FALSE(w.get<QPushButton>("disconnect")->isEnabled());
    EXPECT_FALSE(w.get<QPushButton>("caConf")->isEnabled());
    EXPECT_TRUE(w.get<QPushButton>("connect")->isEnabled());
    EXPECT_EQ(w.window->config(), Config{});
    EXPECT_EQ(w.window->configFileName(), w.dir.filePath("Ambrel.json").toStdString());
}

TEST(MainWindow, SizesFollowThePrimaryScreen) {
    // The window is the screen less 200 in width and 100 in height, and the table takes six tenths
    // of the window's width, rounded down. For 1366x768 that gives 1166x668, and 1166 * 0.6 =
    // 699.6 becomes 699.
    const struct {
        QSize screen;
        QSize window;
        int tableWidth;
    } cases[] = {{{1920, 1080}, {1720, 980}, 1032}, {{1366, 768}, {1166, 668}, 699}};
    for (const auto& c : cases) {
        const Window w({}, false, c.screen);
        // On a low screen the menu and status bars can need more than what the form leaves.
        EXPECT_EQ(w.window->size(), c.window.expandedTo(w.window->minimumSizeHint()));
        // The check above would accept whatever height the hint asks for, so the excess over the
        // planned height is capped at that of the two bars.
        EXPECT_LE(w.window->size().height() - c.window.height(),
                  w.window->menuBar()->height() + w.window->statusBar()->height());
        EXPECT_EQ(w.get<QTableView>("tv")->minimumWidth(), c.tableWidth);
    }
}

TEST(MainWindow, HasTheFormsTextsAndTabOrder) {
    const Window w;
    QStringList labels;
    // The texts are compared as one list in the order findChildren returns them, so an added,
    // dropped or moved label fails the test as surely as a changed text.
    for (const QLabel* label : w.window->centralWidget()->findChildren<QLabel*>()) {
        labels << label->text();
    }
    EXPECT_EQ(labels, QStringList({"主机/IP:", "端口:", "用户名:", "密码:", "只看或不看的终端",
                                   "终端EUI列表,以逗号分隔:", "终端EUI:", "网关EUI:", "终端端口:",
                                   "发送频率:", "扩频因子:", "ms/次", "消息"}));
    QStringList groups;
    for (const QGroupBox* group : w.window->centralWidget()->findChildren<QGroupBox*>()) {
        groups << group->title();
    }
    EXPECT_EQ(groups, QStringList({"接收设置", "发送区"}));
    QStringList buttons;
    for (const QPushButton* button : w.window->centralWidget()->findChildren<QPushButton*>()) {
        buttons << button->text();
    }
    EXPECT_EQ(buttons, QStringList({"连接", "断开连接", "证书配置", "清空数据", "确定", "发送"}));
    QStringList items;
    for (int i = 0; i < w.get<QComboBox>("sf")->count(); ++i) {
        items << w.get<QComboBox>("sf")->itemText(i);
    }
    EXPECT_EQ(items, QStringList({"SF12", "SF11", "SF10", "SF9", "SF8", "SF7"}));
    EXPECT_FALSE(w.get<QComboBox>("sf")->isEditable());

    const QStringList expected{"host",       "port",     "username",     "password", "connect",
                               "disconnect", "ssl",      "caConf",       "clean",    "tv",
                               "see",        "noSee",    "devs",         "apply",    "devEUI",
                               "gwEUI",      "fPort",    "freq",         "sf",       "ascii",
                               "noAscii",    "timeSend", "sendInterval", "msg",      "send"};
    QStringList chain;
    QWidget* widget = w.get<QWidget>("host");
    // The focus chain is a ring, so the walk ends when it is back at host; testing at the bottom
    // lets host itself be recorded first. Widgets outside the expected list are passed over, and a
    // name is taken the first time it turns up.
    do {
        if (expected.contains(widget->objectName()) && !chain.contains(widget->objectName())) {
            chain << widget->objectName();
        }
        widget = widget->nextInFocusChain();
    } while (widget != w.get<QWidget>("host"));
    EXPECT_EQ(chain, expected);
    // Without this a Tab typed in the list would become text, and keyboard users could not go on
    // to the next field.
    EXPECT_TRUE(w.get<QPlainTextEdit>("devs")->tabChangesFocus());
    EXPECT_EQ(w.get<QPlainTextEdit>("msg")->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
}

TEST(MainWindow, RadioGroupsAreIndependent) {
    const Window w;
    w.get<QRadioButton>("see")->click();
    EXPECT_FALSE(w.get<QRadioButton>("noSee")->isChecked());
    EXPECT_TRUE(w.get<QRadioButton>("ascii")->isChecked());
    w.get<QRadioButton>("noAscii")->click();
    EXPECT_FALSE(w.get<QRadioButton>("ascii")->isChecked());
    EXPECT_TRUE(w.get<QRadioButton>("see")->isChecked());
}

TEST(MainWindow, TableStartsSortedByIndexWithItsMenu) {
    const Window w;
    auto* tv = w.get<QTableView>("tv");
    EXPECT_EQ(tv->model(), w.window->model());
    EXPECT_EQ(tv->horizontalHeader()->sortIndicatorSection(), 0);
    EXPECT_EQ(tv->horizontalHeader()->sortIndicatorOrder(), Qt::AscendingOrder);
    EXPECT_TRUE(tv->horizontalHeader()->sectionsMovable());
    EXPECT_EQ(tv->selectionMode(), QAbstractItemView::ExtendedSelection);
    QStringList entries;
    for (const QAction* action : tv->actions()) {
        entries << action->text();
    }
    EXPECT_EQ(entries, QStringList({"复制终端EUI", "复制网关EUI", "查看原始数据", "复制原始数据"}));
}

// A column that cuts every EUI to "0080000000..." hides what tells devices apart.
TEST(MainWindow, EuiAndTimeColumnsStartWideEnoughForTheirText) {
    const Window w;
    auto* tv = w.get<QTableView>("tv");
    const QFontMetrics metrics(tv->font());
    const QHeaderView* header = tv->horizontalHeader();
    const int eui = metrics.horizontalAdvance("0080000000000000");
    EXPECT_GT(header->sectionSize(TeskModel::DevEuiColumn), eui);
    EXPECT_GT(header->sectionSize(TeskModel::GatewayColumn), eui);
    EXPECT_GT(header->sectionSize(TeskModel::TimeColumn),
              metrics.horizontalAdvance("2026-12-15 05:00:00"));
    EXPECT_EQ(header->sectionSize(TeskModel::RssiColumn), header->defaultSectionSize());
}

// 帮助 → 使用说明 shows the Chinese quick start from the program's resources, its pictures too.
TEST(MainWindow, TheHelpMenuShowsTheQuickStart) {
    Window w;
    w.get<QAction>("manualAction")->trigger();
    auto* help = w.window->findChild<HelpWindow*>("helpWindow");
    ASSERT_NE(help, nullptr);
    EXPECT_TRUE(help->isVisible());
    EXPECT_TRUE(help->text().contains("Ambrel 快速上手"));
    EXPECT_TRUE(help->text().contains("测试计划"));
    EXPECT_TRUE(QFile::exists(":/help/docs/screenshots/test-plan.png"));
}

TEST(MainWindow, LoadsTheSettingsFileIntoTheForm) {
    // A loaded file replaces the whole form: a key it lacks gives the zero value, so {} and null
    // show port 0 and not the default 1883. Keys match whatever their case, an unknown key is
    // passed over, and a negative port is shown as it stands.
    const struct {
        const char* file;
        const char* host;
        double port;
        bool ssl;
    } cases[] = {
        {"{}", "", 0, false},
        {"null", "", 0, false},
        {R"({"Host":"h1","PORT":1884,"Ssl":true})", "h1", 1884, true},
        {R"({"host":"h2","port":-3,"extra":[1,2]})", "h2", -3, false},
    };
    for (const auto& c : cases) {
        // The answerer is created before the window because loading happens while the window is
        // being built, and a message box opened then has to be answered.
        BoxAnswerer answerer;
        const Window w(c.file, true);
        EXPECT_TRUE(answerer.boxes.empty()) << c.file;
        EXPECT_EQ(w.text("host"), c.host) << c.file;
        EXPECT_EQ(w.number("port"), c.port) << c.file;
        EXPECT_EQ(w.get<QCheckBox>("ssl")->isChecked(), c.ssl) << c.file;
        EXPECT_FALSE(w.get<QPushButton>("caConf")->isEnabled()) << c.file;
    }
}

TEST(MainWindow, BadSettingsFileShowsTheFormatMessageAndKeepsTheDefaults) {
    // A value of the wrong type does not stop the reading of the rest: in the first case ca_cert
    // comes after the bad port and is still kept in the config. The form takes nothing from such a
    // file, so host stays empty though the file says h. An empty file counts as broken JSON,
    // unlike {} or null.
    const struct {
        const char* file;
        const char* message;
        const char* keptCaCert;
    } cases[] = {
        {R"({"host":"h","port":"1883","ca_cert":"ca.crt"})",
         "配置文件格式错误:cannot decode string into Config.port of type int64", "ca.crt"},
        {"", "配置文件格式错误:unexpected end of JSON input", ""},
        {R"({"host":"h")", "配置文件格式错误:unexpected end of JSON input", ""},
    };
    for (const auto& c : cases) {
        BoxAnswerer answerer;
        const Window w(c.file, true);
        ASSERT_EQ(answerer.boxes.size(), 1u) << c.file;
        EXPECT_EQ(answerer.boxes[0].title, "错误");
        EXPECT_EQ(answerer.boxes[0].text, c.message);
        EXPECT_EQ(answerer.boxes[0].icon, QMessageBox::Critical);
        EXPECT_EQ(answerer.boxes[0].parent, w.window.get());
        EXPECT_EQ(w.text("host"), "");
        EXPECT_EQ(w.number("port"), 1883);
        EXPECT_EQ(w.window->config().CACert, c.keptCaCert);
    }
}

// A file the program could not use is somebody's data: the first save keeps it aside.
TEST(MainWindow, SaveKeepsASettingsFileThatCouldNotBeUsed) {
    for (const std::string& file :
         {std::string(R"({"host":"h")"), R"({"host":")" + std::string(300, 'h') + R"("})",
          std::string(kMaxConfigFileBytes + 1, ' ')}) {
        BoxAnswerer answerer;
        const Window w(file, true);
        ASSERT_EQ(answerer.boxes.size(), 1u);
        EXPECT_TRUE(answerer.boxes[0].text.startsWith("配置文件格式错误:"));
        w.window->Save();
        w.waitForSaves();
        std::ifstream aside(w.window->configFileName() + ".bad", std::ios::binary);
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(aside)), {}), file);
        EXPECT_TRUE(readConfigFile(w.window->configFileName()));
    }
}

TEST(MainWindow, SavesTheFormAndThePathsWithoutThePassword) {
    // The certificate and key paths are not typed into the form by this test; they come from the
    // loaded file and have to survive the save.
    Window w(R"({"ca_cert":"/c/ca.crt","tls_key":"k"})", true);
    w.get<QLineEdit>("host")->setText("127.0.0.1");
    w.get<QDoubleSpinBox>("port")->setValue(8883);
    w.get<QLineEdit>("username")->setText("user");
    w.get<QLineEdit>("password")->setText("pw");
    w.get<QCheckBox>("ssl")->click();
    w.window->Save();
    w.waitForSaves();
    std::ifstream file(w.window->configFileName(), std::ios::binary);
    const std::string saved((std::istreambuf_iterator<char>(file)), {});
    // The exact bytes matter here: tabs for indent, this key order, no newline at the end. The
    // password key stays in the file with an empty value even though pw was typed.
    EXPECT_EQ(saved, "{\n\t\"host\": \"127.0.0.1\",\n\t\"port\": 8883,\n\t\"username\": \"user\",\n"
                     "\t\"password\": \"\",\n\t\"ssl\": true,\n\t\"ca_cert\": \"/c/ca.crt\",\n"
                     "\t\"tls_cert\": \"\",\n\t\"tls_key\": \"k\"\n}");
}

TEST(MainWindow, FileWithAnOldPasswordFillsThePasswordField) {
    const Window w(R"({"host":"h","password":"old secret"})", true);
    EXPECT_EQ(w.text("password"), "old secret");
}

TEST(MainWindow, PasswordComesBackFromTheCredentialStore) {
    if (!withKeyring()) {
        GTEST_SKIP() << "needs the private keyring session";
    }
    // Declared outside the block so that the text outlives the first window. The second window
    // starts from it, which gives it the host, port and username to look the password up by.
    std::string saved;
    {
        Window first;
        first.get<QLineEdit>("host")->setText("10.0.0.1");
        first.get<QLineEdit>("username")->setText("u");
        first.get<QLineEdit>("password")->setText("密码 pw");
        first.window->Save();
        first.waitForSaves();
        std::ifstream file(first.window->configFileName(), std::ios::binary);
        saved.assign(std::istreambuf_iterator<char>(file), {});
        EXPECT_EQ(saved.find("密码"), std::string::npos);
    }
    // The store is written in the background, and read back the same way.
    const PasswordStore store("Ambrel-test");
    // The account's port is 1883 because the form's default was left in place.
    EXPECT_TRUE(BoxAnswerer::waitFor([&] { return stored(store, {"10.0.0.1", 1883, "u"}).ok(); }));
    const Window second(saved, true);
    EXPECT_TRUE(BoxAnswerer::waitFor([&] { return second.text("password") == "密码 pw"; }));
}

// The form is there at once; the password joins it when the store answers, unless the user
// typed one meanwhile.
TEST(MainWindow, StartsWithoutWaitingForTheCredentialStore) {
    QTemporaryDir dir;
    std::ofstream(dir.filePath("Ambrel.json").toStdString()) << R"({"host":"h","username":"u"})";
    for (const bool typed : {false, true}) {
        // The window is built by hand here to pass it a store that answers late.
        const auto store = std::make_shared<const testing::SlowPasswordStore>("slow 密码", 500);
        TeskMainWindow window({1920, 1080}, store);
        window.show();
        window.setDefaults();
        window.Load(dir.path().toStdString());
        // The store answers from the event loop: a load that waited for it would have the
        // password by now.
        auto* password = window.findChild<QLineEdit*>("password");
        EXPECT_EQ(window.findChild<QLineEdit*>("host")->text(), "h");
        EXPECT_EQ(password->text(), "");
        EXPECT_EQ(store->answers(), 0);
        if (typed) {
            password->setText("typed");
        }
        // The wait is on the store's answer count and not on the field, because in the typed round
        // the field is expected to stay as it is and would give no sign that the answer had come.
        EXPECT_TRUE(BoxAnswerer::waitFor([&] { return store->answers() == 1; }));
        EXPECT_EQ(password->text(), typed ? "typed" : "slow 密码");
    }
}

TEST(MainWindow, AnEmptyPasswordRemovesTheEntryFromTheCredentialStore) {
    if (!withKeyring()) {
        GTEST_SKIP() << "needs the private keyring session";
    }
    const PasswordStore store("Ambrel-test");
    const Account account{"10.0.0.2", 1883, "u"};
    Window w;
    w.get<QLineEdit>("host")->setText("10.0.0.2");
    w.get<QLineEdit>("username")->setText("u");
    w.get<QLineEdit>("password")->setText("pw");
    w.window->Save();
    // The entry must be seen in the store before the field is cleared. Otherwise NotFound below
    // could simply mean that the first save had not arrived yet.
    ASSERT_TRUE(BoxAnswerer::waitFor([&] { return stored(store, account).ok(); }));
    w.get<QLineEdit>("password")->clear();
    w.window->Save();
    // A read that gets no answer is an error too, so the kind is checked: it takes NotFound to
    // show that the entry is gone.
    EXPECT_TRUE(BoxAnswerer::waitFor([&] {
        const auto kept = stored(store, account);
        return !kept && kept.error().is(ErrorKind::NotFound);
    }));
}

TEST(Program, CannotCreateItsWindowWithoutADisplay) {
    // The program runs as a child process, so the display settings given through env reach it
    // alone and its exit status can be read. It has to end by itself with status 2 and a message,
    // within the time limit.
    const testing::ProgramRun run = testing::runProgram(
        {"env", "QT_QPA_PLATFORM=xcb", "DISPLAY=:97", AMBREL_BINARY}, std::chrono::seconds(30));
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.output.find("Ambrel窗口创建失败"), std::string::npos) << run.output;
}

} // namespace
} // namespace ambrel
