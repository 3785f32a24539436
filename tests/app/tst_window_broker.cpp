/*
 * Drives the application window against a broker on the local machine and checks what the operator
 * would see: buttons, message boxes, table rows and files. A typical test fills the form, clicks
 * the connect button through connectAndWait, and then publishes uplinks from a second, independent
 * client. They travel through the broker and the window's subscription into the table model, or
 * into the capture file when recording. Since they arrive asynchronously, tests wait for the
 * broker's SUBACK before publishing and then poll with BoxAnswerer::waitFor. The answerer keeps
 * each message box it sees, so an empty list of boxes shows that nothing was reported to the
 * operator.
 */
#include "support/ChildProcess.h"
#include "support/MessageBoxes.h"
#include "support/TestBroker.h"
#include "support/Uplinks.h"
#include "support/Waiting.h"
#include "support/WindowFixture.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QDoubleSpinBox>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTableView>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace ambrel {
namespace {

using namespace std::chrono_literals;
using ambrel::testing::BoxAnswerer;
using ambrel::testing::BrokerOptions;
using ambrel::testing::TestBroker;
using ambrel::testing::TestCertificates;
using ambrel::testing::Window;

// The counter becomes the frame's seqno, which the table shows in FCntColumn; the other values
// given here are fixed. Tests can therefore tell from that one column which frame a row holds and
// whether any was lost, doubled or moved.
std::string uplink(int counter) {
    return testing::uplinkBody({.seqno = static_cast<std::uint32_t>(counter),
                                .port = 2,
                                .payloadBase64 = "SGVsbG8=",
                                .freq = 471.9,
                                .gateways = {{"1112131415161718", -100, 5.5}}});
}

// EXPECT is used because an ASSERT cannot stand in a function that returns a value. After a failed
// connect the client is still returned, and the callers' ASSERTs on publish end the test. The
// client does not subscribe here, so it adds no SUBACK to the count that tests use to watch the
// window.
std::unique_ptr<MqttClient> publisherFor(int port) {
    ClientOptions options;
    options.serverAddr = "127.0.0.1:" + std::to_string(port);
    auto client = std::make_unique<MqttClient>(options);
    EXPECT_TRUE(client->connect());
    return client;
}

// Sets all four fields, so a user or password left out of the call clears what the form held
// before.
void fillConnection(const Window& w, const std::string& host, int port,
                    const std::string& user = {}, const std::string& password = {}) {
    w.get<QLineEdit>("host")->setText(QString::fromStdString(host));
    w.get<QDoubleSpinBox>("port")->setValue(port);
    w.get<QLineEdit>("username")->setText(QString::fromStdString(user));
    w.get<QLineEdit>("password")->setText(QString::fromStdString(password));
}

// Reads the button, which is the window's own view of the connection. Tests that need the state of
// the link itself, such as its loss when the broker stops, ask client()->isConnected() instead.
bool connected(const Window& w) {
    return w.get<QPushButton>("disconnect")->isEnabled();
}

bool fileExists(const Window& w) {
    // Without this wait, a missing file could merely mean that a save is still under way, and the
    // checks that nothing was saved would pass too early.
    w.waitForSaves();
    return QFile::exists(QString::fromStdString(w.window->configFileName()));
}

// Clicks "连接" and waits for the attempt to end: connected, or a message box shown.
void connectAndWait(const Window& w, BoxAnswerer& answerer) {
    // The count is taken before the click, so a box shown during the click itself also ends the
    // wait. With one box already recorded, for example, the wait ends at two. The window must not
    // be connected yet, or the wait would end at once.
    const std::size_t boxes = answerer.boxes.size();
    w.get<QPushButton>("connect")->click();
    EXPECT_TRUE(
        BoxAnswerer::waitFor([&] { return connected(w) || answerer.boxes.size() > boxes; }, 20000));
}

TEST(WindowBroker, ConnectSavesLocksTheFormAndFillsTheTable) {
    TestBroker broker;
    BoxAnswerer answerer;
    Window w;
    fillConnection(w, "127.0.0.1", broker.port());
    connectAndWait(w, answerer);
    ASSERT_TRUE(connected(w));
    EXPECT_TRUE(answerer.boxes.empty());
    for (const char* locked :
         {"host", "port", "username", "password", "connect", "ssl", "caConf"}) {
        EXPECT_FALSE(w.get<QWidget>(locked)->isEnabled()) << locked;
    }
    EXPECT_TRUE(fileExists(w));
    EXPECT_EQ(w.window->config().Host, "127.0.0.1");
    EXPECT_EQ(w.window->config().Port, broker.port());

    auto publisher = publisherFor(broker.port());
    // The subscription is in place once the broker has acknowledged it.
    ASSERT_TRUE(BoxAnswerer::waitFor([&] { return broker.count("Sending SUBACK") == 1; }));
    ASSERT_TRUE(publisher->publish("/gateway/1112131415161718/up", uplink(1), 0, false));
    // An undecodable message between two good ones: three are sent, yet the table must stop at two
    // rows, with counter 2 in row 1. That shows the bad body adds no row and does not keep later
    // frames from being decoded.
    ASSERT_TRUE(publisher->publish("/gateway/1112131415161718/up", "not json", 0, false));
    ASSERT_TRUE(publisher->publish("/gateway/1112131415161718/up", uplink(2), 0, false));
    EXPECT_TRUE(BoxAnswerer::waitFor([&] { return w.window->model()->RowCount() == 2; }));
    EXPECT_EQ(std::get<std::int64_t>(w.window->model()->Value(1, TeskModel::FCntColumn)), 2);

    w.get<QPushButton>("disconnect")->click();
    for (const char* open : {"host", "port", "username", "password", "connect", "ssl", "caConf"}) {
        EXPECT_TRUE(w.get<QWidget>(open)->isEnabled()) << open;
    }
    EXPECT_FALSE(w.get<QCheckBox>("ssl")->isChecked()); // caConf is open whatever the box shows
    // The client object is still there after a disconnect; it just has no link. This differs from
    // an attempt refused before it starts, after which client() is null.
    EXPECT_FALSE(w.window->client()->isConnected());
}

// "连接" clicked before the credential store has answered: the attempt waits for the answer
// without holding the UI thread, then uses the password it gives.
TEST(WindowBroker, AConnectBeforeTheStoreAnswersUsesItsPassword) {
    TestBroker broker({.username = "tester", .password = "right"});
    BoxAnswerer answerer;
    const std::string settings = R"({"host":"127.0.0.1","port":)" + std::to_string(broker.port()) +
                                 R"(,"username":"tester"})";
    Window w(settings, true, {1920, 1080},
             std::make_shared<const testing::SlowPasswordStore>("right", 1000));
    // Shows that the store has not answered yet; with the password already in the field, the click
    // below would not test the wait.
    EXPECT_EQ(w.text("password"), "");
    w.get<QPushButton>("connect")->click();
    // Read directly after click() returns, with no waiting, so the label must be set within the
    // click, and the click must not block until the store answers.
    EXPECT_EQ(w.window->statusBar()->findChild<QLabel*>("linkState")->text(), "连接中…");
    EXPECT_TRUE(BoxAnswerer::waitFor([&] { return connected(w); }, 20000));
    EXPECT_EQ(w.text("password"), "right");
    EXPECT_TRUE(answerer.boxes.empty());
}

TEST(WindowBroker, FailuresShowTheirMessageAndSaveNothing) {
    TestBroker broker({.username = "tester", .password = "right"});
    // A port with nobody listening on it, so that the attempt is refused at once instead of
    // running into a timeout.
    const int closedPort = testing::freePort();
    const struct {
        const char* label;
        std::string host;
        int port;
        std::string user;
        std::string password;
        bool ssl;
        const char* message;
    } cases[] = {
        {"empty host", "", broker.port(), "", "", false, "主机/IP不能为空，端口不能为0"},
        {"port 0", "127.0.0.1", 0, "", "", false, "主机/IP不能为空，端口不能为0"},
        {"negative port", "127.0.0.1", -1, "", "", false, "主机/IP不能为空，端口不能为0"},
        {"TLS without a CA", "127.0.0.1", broker.port(), "", "", true,
         "证书未配置,服务端单向认证只需配置CA证书,双向认证还需配置客户端证书及秘钥"},
        {"wrong password", "127.0.0.1", broker.port(), "tester", "wrong", false,
         "连接失败:Not Authorized"},
        {"nothing listening", "127.0.0.1", closedPort, "", "", false,
         "连接失败:Network Error : Connection refused"},
        {"port above 65535", "127.0.0.1", 70000, "", "", false,
         "连接失败:Network Error : invalid port 70000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case gets its own answerer and window, so the single box and the missing settings
        // file belong to this case and cannot be left over from the one before.
        BoxAnswerer answerer;
        Window w;
        fillConnection(w, c.host, c.port, c.user, c.password);
        if (c.ssl) {
            w.get<QCheckBox>("ssl")->click();
        }
        connectAndWait(w, answerer);
        // Must come before boxes[0] is read. Exactly one box is allowed: none would leave the
        // failure unreported, and two would report it twice.
        ASSERT_EQ(answerer.boxes.size(), 1u);
        EXPECT_EQ(answerer.boxes[0].text, c.message);
        EXPECT_EQ(answerer.boxes[0].title, "错误");
        EXPECT_FALSE(connected(w));
        EXPECT_FALSE(fileExists(w));
        EXPECT_TRUE(w.get<QPushButton>("connect")->isEnabled());
    }
}

TEST(WindowBroker, TlsUsesTheCertificatesOfTheSettings) {
    const TestCertificates& c = TestCertificates::get();
    // The broker demands a client certificate, so a connection can succeed just when the
    // certificate and key named in the settings are really used, not the CA alone.
    TestBroker mutual({.tls = true, .requireClientCertificate = true});
    const std::string paths = R"(,"ca_cert":")" + c.caCert + R"(","tls_cert":")" + c.clientCert +
                              R"(","tls_key":")" + c.clientKey + R"("})";
    {
        BoxAnswerer answerer;
        Window w(R"({"host":"localhost","port":)" + std::to_string(mutual.port()) + paths, true);
        w.get<QCheckBox>("ssl")->click();
        EXPECT_TRUE(w.get<QPushButton>("caConf")->isEnabled());
        connectAndWait(w, answerer);
        EXPECT_TRUE(connected(w)) << (answerer.boxes.empty()
                                          ? ""
                                          : answerer.boxes[0].text.toStdString());
        w.waitForSaves();
        std::ifstream file(w.window->configFileName());
        // The empty braces make a default istreambuf_iterator, which marks the end of the stream,
        // so the whole file is read.
        const std::string saved((std::istreambuf_iterator<char>(file)), {});
        // The search includes the space after the colon, so it depends on how the settings are
        // laid out as well as on their value. A writer that drops the space would fail here.
        EXPECT_NE(saved.find("\"ssl\": true"), std::string::npos);
        EXPECT_NE(saved.find(c.clientKey), std::string::npos);
    }
    {
        // A CA path that cannot be loaded: its message, and no attempt at all. Going on with
        // the system's authorities would trust peers the operator did not choose. Paths that
        // would crash or stall a reader are refused before reading.
        const std::string cases[][2] = {
            {"/nonexistent/ca.crt", "open /nonexistent/ca.crt: No such file or directory"},
            {"/dev/zero", "open /dev/zero: not a regular file"},
            {c.dir, "open " + c.dir + ": not a regular file"}};
        for (const auto& [path, message] : cases) {
            BoxAnswerer answerer;
            Window w(R"({"host":"localhost","port":)" + std::to_string(mutual.port()) +
                         R"(,"ca_cert":")" + path + R"("})",
                     true);
            // The broker's log is compared before and after. Even a failed handshake could leave a
            // trace there, so an unchanged log supports the claim that no attempt was made.
            const std::string before = mutual.log();
            w.get<QCheckBox>("ssl")->click();
            connectAndWait(w, answerer);
            // The result is ignored on purpose: this gives an unwanted second box, or a late
            // attempt, up to a second to appear before the checks below.
            BoxAnswerer::waitFor([&] { return answerer.boxes.size() >= 2; }, 1000);
            ASSERT_EQ(answerer.boxes.size(), 1u) << path;
            EXPECT_EQ(answerer.boxes[0].text.toStdString(), "证书加载错误:" + message);
            EXPECT_EQ(w.window->client(), nullptr);
            EXPECT_TRUE(w.get<QPushButton>("connect")->isEnabled());
            EXPECT_EQ(mutual.log(), before);
        }
    }
}

// A window connected to a plain broker, its uplink subscription acknowledged.
struct ConnectedWindow : ::testing::Test {
    // Members are destroyed in reverse order, so the window goes first, while the broker it talks
    // to and the answerer for its boxes still exist.
    TestBroker broker;
    BoxAnswerer answerer;
    Window w;

    // A fatal failure here makes googletest skip the test body, so the tests of this fixture can
    // rely on the connection and on the subscription.
    void SetUp() override {
        fillConnection(w, "127.0.0.1", broker.port());
        connectAndWait(w, answerer);
        ASSERT_TRUE(connected(w));
        ASSERT_TRUE(BoxAnswerer::waitFor([&] { return broker.count("Sending SUBACK") == 1; }));
    }
};

TEST_F(ConnectedWindow, UplinksComeBackAfterABrokerRestartWithoutAClick) {
    broker.stop();
    // The loss must be noticed before the broker starts again; otherwise the test could go on with
    // the old link and never exercise the reconnection.
    ASSERT_TRUE(BoxAnswerer::waitFor([&] { return !w.window->client()->isConnected(); }));
    broker.start();
    // The count runs on across the restart: one SUBACK from SetUp and one from the new
    // subscription make 2. Waiting for it also proves that the window subscribes again by itself,
    // since a link without a subscription would receive nothing.
    ASSERT_TRUE(BoxAnswerer::waitFor([&] { return broker.count("Sending SUBACK") == 2; }, 30000));
    auto publisher = publisherFor(broker.port());
    ASSERT_TRUE(publisher->publish("/gateway/g/up", uplink(7), 0, false));
    EXPECT_TRUE(BoxAnswerer::waitFor([&] { return w.window->model()->RowCount() == 1; }));
    EXPECT_TRUE(answerer.boxes.empty());
    EXPECT_TRUE(connected(w));
}

TEST_F(ConnectedWindow, DisconnectReturnsWhileAReconnectionHangs) {
    broker.stop();
    // Takes over the port the stopped broker has just left, so the window's reconnection reaches
    // this listener. It must live until the disconnect has been timed.
    const testing::StuckListener stuck(broker.port());
    std::this_thread::sleep_for(2500ms); // the first try, 1 s after the loss, is now stuck
    const auto start = std::chrono::steady_clock::now();
    w.get<QPushButton>("disconnect")->click();
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              MqttClient::kDisconnectLimit + testing::kBusyMargin);
    EXPECT_TRUE(w.get<QPushButton>("connect")->isEnabled());
    EXPECT_TRUE(answerer.boxes.empty());
}

// Tests, benchmarks and a closing window destroy connected windows: the network thread must be
// stopped before anything it calls (feed, intake, device filter) is destroyed. A use after
// free here often passes unnoticed; the ASan run is the one that fails.
TEST(WindowBroker, AConnectedWindowIsDestroyedWhileUplinksStream) {
    TestBroker broker;
    auto publisher = publisherFor(broker.port());
    std::atomic<bool> stop{false};
    std::thread stream([&] {
        const std::string body = uplink(1);
        // The bound keeps the thread from running forever, and stop normally ends it sooner. A
        // pause of at least 200 µs after every 32 messages means 62,500 pauses, so the stream
        // lasts at least 12.5 s if it is not stopped.
        for (int i = 0; i < 2000000 && !stop; ++i) {
            (void)publisher->publish("/gateway/1112131415161718/up", body, 0, false);
            if (i % 32 == 0) {
                std::this_thread::sleep_for(200us);
            }
        }
    });
    for (int round = 0; round < 5; ++round) {
        BoxAnswerer answerer;
        Window w;
        // The filter is applied before connecting, so it is in use while frames arrive. The rows
        // must still pass 100 below, which shows that the listed device is not the one being
        // streamed.
        w.get<QRadioButton>("noSee")->setChecked(true);
        w.get<QPlainTextEdit>("devs")->setPlainText("ffffffffffffffff");
        w.get<QPushButton>("apply")->click();
        fillConnection(w, "127.0.0.1", broker.port());
        connectAndWait(w, answerer);
        ASSERT_TRUE(connected(w));
        ASSERT_TRUE(BoxAnswerer::waitFor([&] { return w.window->model()->RowCount() > 100; }));
        // Destroys the window here, with the stream still running and the answerer still alive,
        // instead of leaving it to the end of the round.
        w.window.reset();
    }
    // The thread uses the publisher and the flag by reference, so it has to be told to stop and be
    // joined before those locals go away.
    stop = true;
    stream.join();
}

TEST(WindowBroker, ASecondClickDuringAnAttemptStartsNothing) {
    // A peer that accepts the connection and never answers the CONNECT.
    const int port = testing::freePort();
    // The list c keeps the accepted sockets referenced. Python closes a socket once nothing refers
    // to it, and the window would then see a lost connection instead of silence. The final sleep
    // of 30 s outlasts the 20 s allowed for the message box below.
    testing::ChildProcess silent({"python3", "-c",
                                  "import socket,time\n"
                                  "s=socket.socket();s.setsockopt(socket.SOL_SOCKET,"
                                  "socket.SO_REUSEADDR,1)\n"
                                  "s.bind(('127.0.0.1'," +
                                      std::to_string(port) +
                                      "));s.listen(4)\n"
                                      "c=[s.accept() for _ in range(2)]\ntime.sleep(30)"});
    ASSERT_TRUE(testing::waitForListener(port));
    BoxAnswerer answerer;
    Window w;
    fillConnection(w, "127.0.0.1", port);
    w.get<QPushButton>("connect")->click();
    // Kept for comparison only. A second attempt would put a new client in its place, so the same
    // pointer after the second click means that the first attempt goes on undisturbed.
    const MqttClient* first = w.window->client();
    w.get<QPushButton>("connect")->click();
    EXPECT_EQ(w.window->client(), first);
    ASSERT_TRUE(BoxAnswerer::waitFor([&] { return !answerer.boxes.empty(); }, 20000));
    EXPECT_EQ(answerer.boxes[0].text, "连接失败:Network Error : no answer to CONNECT in time");
    silent.stop();
}

TEST_F(ConnectedWindow, TenThousandUplinksAllBecomeRowsInOrder) {
    constexpr int kUplinks = 10000;
    // Built beforehand so that the sending loop does nothing but publish, which makes the burst as
    // dense as it can be.
    std::vector<std::string> bodies;
    for (int i = 1; i <= kUplinks; ++i) {
        bodies.push_back(uplink(i));
    }
    auto publisher = publisherFor(broker.port());
    for (const std::string& body : bodies) {
        ASSERT_TRUE(publisher->publish("/gateway/1112131415161718/up", body, 0, false));
    }
    EXPECT_TRUE(
        BoxAnswerer::waitFor([&] { return w.window->model()->RowCount() == kUplinks; }, 60000));
    const TeskModel& model = *w.window->model();
    // Guards the loop below against reading rows that do not exist, since the EXPECT above lets
    // the test go on after a timeout.
    ASSERT_EQ(model.RowCount(), kUplinks);
    for (int row = 0; row < kUplinks; ++row) {
        ASSERT_EQ(std::get<std::int64_t>(model.Value(row, TeskModel::FCntColumn)), row + 1);
    }
}

// While paused the table holds still for the row actions; nothing received meanwhile is lost.
TEST_F(ConnectedWindow, APauseKeepsTheSelectionAndLosesNoFrame) {
    constexpr int kBefore = 10;
    constexpr int kDuring = 3000;
    auto publisher = publisherFor(broker.port());
    const auto publish = [&](int first, int count) {
        for (int i = first; i < first + count; ++i) {
            // A failed ASSERT returns from this lambda, not from the test; the waits for the row
            // count and the held count then fail in turn.
            ASSERT_TRUE(publisher->publish("/gateway/1112131415161718/up", uplink(i), 0, false));
        }
    };
    publish(1, kBefore);
    TeskModel& model = *w.window->model();
    ASSERT_TRUE(BoxAnswerer::waitFor([&] { return model.RowCount() == kBefore; }));
    auto* tv = w.get<QTableView>("tv");
    for (const int row : {2, 5}) {
        // Select adds to the current selection, so row 2 stays selected when row 5 is added, and
        // Rows widens each index to its whole row.
        tv->selectionModel()->select(model.index(row, 0),
                                     QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }

    w.get<QAction>("pauseAction")->trigger();
    publish(kBefore + 1, kDuring);
    // The new frames are counted as held while the row count stays at 10. Waiting for all 3000
    // ensures that resuming has the full backlog to insert.
    ASSERT_TRUE(BoxAnswerer::waitFor([&] { return model.heldCount() == kDuring; }, 60000));
    EXPECT_EQ(model.RowCount(), kBefore);
    EXPECT_EQ(tv->selectionModel()->selectedRows().size(), 2);
    w.window->tv_ItemCopy();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(),
              model.OrigData(2) + "\n" + model.OrigData(5) + "\n");

    w.get<QAction>("pauseAction")->trigger();
    // Checked without waiting, so the held frames must be inserted before trigger() returns: 10 +
    // 3000 = 3010 rows. The loop then checks that counters and row numbers run on without a gap
    // where the pause was, row 10 holding 11 in both columns.
    ASSERT_EQ(model.RowCount(), kBefore + kDuring);
    for (int row = 0; row < model.RowCount(); ++row) {
        ASSERT_EQ(std::get<std::int64_t>(model.Value(row, TeskModel::FCntColumn)), row + 1);
        ASSERT_EQ(std::get<std::int64_t>(model.Value(row, TeskModel::IndexColumn)), row + 1);
    }
    EXPECT_TRUE(answerer.boxes.empty());
}

// Every message of the subscription goes to the capture file, the undecodable and the hidden
// ones too, and a disconnect writes out what waits.
TEST_F(ConnectedWindow, RecordingKeepsEveryMessageAsReceived) {
    QTemporaryDir dir;
    const QString path = dir.filePath("run.jsonl");
    // Replaces the choice of a file by the operator with a fixed path, so the recording can start
    // without a dialog.
    w.window->capture()->setAppendFilePicker(
        [&](QWidget*, const QString&, const QString&) { return path; });
    w.get<QAction>("recordAction")->trigger(); // the file is opened on a worker
    ASSERT_TRUE(BoxAnswerer::waitFor([&] { return w.window->capture()->isRecording(); }));
    EXPECT_TRUE(w.get<QAction>("recordAction")->isChecked());
    w.get<QPlainTextEdit>("devs")->setPlainText("0102030405060708");
    w.get<QPushButton>("apply")->click(); // every uplink() is now hidden from the table
    auto publisher = publisherFor(broker.port());
    for (int i = 1; i <= 100; ++i) {
        ASSERT_TRUE(publisher->publish("/gateway/1112131415161718/up", uplink(i), 0, false));
    }
    ASSERT_TRUE(publisher->publish("/gateway/1112131415161718/up", "\xff not json", 0, false));
    // The 100 uplinks and the undecodable message make 101. Disconnecting sooner could cut off
    // messages still on their way, and the file would then rightly be shorter.
    ASSERT_TRUE(BoxAnswerer::waitFor([&] { return w.window->feed()->counts().received == 101; }));
    w.get<QPushButton>("disconnect")->click();
    const auto lines = [&] {
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        return file.readAll().split('\n');
    };
    // Each of the 101 messages ends in a newline, so splitting gives 102 parts, the last one
    // empty. The file is opened afresh at each poll because it is written in the background.
    ASSERT_TRUE(BoxAnswerer::waitFor([&] { return lines().size() == 102; }));
    EXPECT_EQ(w.window->model()->RowCount(), 0);
    const QList<QByteArray> written = lines();
    EXPECT_TRUE(written[0].contains(R"("topic":"/gateway/1112131415161718/up","body":"{\"app\")"));
    // The byte 0xff never occurs in valid UTF-8, so this body cannot be kept as JSON text and is
    // written as base64 under a key of its own. Valid text goes under "body", as in the first
    // line.
    EXPECT_TRUE(written[100].endsWith(R"("body_base64":"/yBub3QganNvbg=="})"));
    auto* status = w.window->statusBar()->findChild<QLabel*>("recording");
    EXPECT_TRUE(BoxAnswerer::waitFor([&] { return status->text().contains("run.jsonl"); }));

    // The disconnect did not end the recording; this second trigger does. The total in the note
    // includes the undecodable message.
    w.get<QAction>("recordAction")->trigger();
    EXPECT_FALSE(w.get<QAction>("recordAction")->isChecked());
    EXPECT_TRUE(BoxAnswerer::waitFor(
        [&] { return w.statusNote() == "记录已停止:" + path + ",101 条消息"; }));

    // Opened in a fresh window: the same frames, the same bodies byte for byte.
    Window fresh;
    fresh.window->capture()->setOpenFilePicker(
        [&](QWidget*, const QString&, const QString&) { return path; });
    fresh.get<QAction>("openCaptureAction")->trigger();
    const TeskModel& model = *fresh.window->model();
    ASSERT_TRUE(BoxAnswerer::waitFor(
        [&] { return !fresh.window->capture()->isBusy() && model.RowCount() == 100; }));
    for (int row = 0; row < 100; ++row) {
        // Compares the stored body and not the decoded columns, so a capture that changed spacing
        // or key order would fail even if it decoded to the same values.
        ASSERT_EQ(model.rawBody(row), uplink(row + 1)) << row;
    }
    const auto failures = fresh.window->feed()->recentFailures();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].body, "\xff not json");
    EXPECT_EQ(failures[0].topic, "/gateway/1112131415161718/up");
    EXPECT_NE(failures[0].reason.find("(第 101 行)"), std::string::npos);
    EXPECT_TRUE(answerer.boxes.empty());
}

} // namespace
} // namespace ambrel

namespace ambrel {
namespace {

// With Ambrel.feed.json beside Ambrel.json the window subscribes to a network server's events
// and fills the same columns from its uplinks; the status bar says which format it reads.
TEST(WindowBroker, AChirpStackFeedFillsTheSameColumns) {
    TestBroker broker;
    BoxAnswerer answerer;
    Window w;
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before Load reads it.
    std::ofstream(w.dir.filePath("Ambrel.feed.json").toStdString()) << R"({"format":"chirpstack"})";
    w.window->Load(w.dir.path().toStdString());
    const auto* feed = w.window->statusBar()->findChild<QLabel*>("feedFormat");
    ASSERT_NE(feed, nullptr);
    EXPECT_EQ(feed->text(), "ChirpStack v4 · application/+/device/+/event/+");
    fillConnection(w, "127.0.0.1", broker.port());
    connectAndWait(w, answerer);
    ASSERT_TRUE(connected(w));
    auto publisher = publisherFor(broker.port());
    ASSERT_TRUE(BoxAnswerer::waitFor([&] { return broker.count("Sending SUBACK") == 1; }));
    const std::string device = "application/a-1/device/0080000000001000/event/";
    // The join matches the subscribed topic filter but is no uplink, and the gateway topic below
    // lies outside the subscription. Neither may add a row, so row 0 has to come from the "up"
    // event sent last.
    ASSERT_TRUE(publisher->publish(device + "join", R"({"devAddr":"01"})", 0, false));
    ASSERT_TRUE(publisher->publish("/gateway/1112131415161718/up", uplink(1), 0, false));
    ASSERT_TRUE(publisher->publish(
        device + "up",
        R"({"deviceInfo":{"devEui":"0080000000001000"},"fCnt":9,"fPort":2,"data":"SGk=",)"
        R"("rxInfo":[{"gatewayId":"a840411d00002000","rssi":-87,"snr":7.5,"channel":2}],)"
        R"("txInfo":{"frequency":868500000,"modulation":{"lora":{"bandwidth":125000,)"
        R"("spreadingFactor":9,"codeRate":"CR_4_5"}}}})",
        0, false));
    ASSERT_TRUE(BoxAnswerer::waitFor([&] { return w.window->model()->RowCount() == 1; }));
    const TeskModel& model = *w.window->model();
    EXPECT_EQ(std::get<std::string>(model.Value(0, TeskModel::DevEuiColumn)), "0080000000001000");
    EXPECT_EQ(std::get<std::string>(model.Value(0, TeskModel::GatewayColumn)), "a840411d00002000");
    EXPECT_EQ(std::get<std::int64_t>(model.Value(0, TeskModel::FCntColumn)), 9);
    EXPECT_EQ(std::get<std::int64_t>(model.Value(0, TeskModel::RssiColumn)), -87);
    EXPECT_TRUE(answerer.boxes.empty());

    // The send area's downlink goes to the server's command topic, in its form.
    std::mutex mutex;
    // Filled by the subscription's callback, which may run on another thread than the test, so
    // both sides take the mutex. The views are copied into strings because a string_view does not
    // own its text.
    std::vector<std::pair<std::string, std::string>> downs;
    std::atomic<bool> subscribed{false};
    publisher->subscribe(
        "application/+/device/+/command/down", 0,
        [&](std::string_view topic, std::string_view body) {
            const std::lock_guard lock(mutex);
            downs.emplace_back(topic, body);
        },
        [&](Status done) { subscribed = done.ok(); });
    // A downlink sent before this subscription is confirmed could pass unseen, and the test would
    // wait for it in vain.
    ASSERT_TRUE(BoxAnswerer::waitFor([&] { return subscribed.load(); }));
    w.get<QLineEdit>("devEUI")->setText("0080000000001000");
    w.get<QDoubleSpinBox>("fPort")->setValue(10);
    w.get<QRadioButton>("noAscii")->click();
    // With noAscii chosen the text is read as hex: the ten digits 48 65 6C 6C 6F are five bytes,
    // which appear in the command below as the base64 text SGVsbG8=.
    w.get<QPlainTextEdit>("msg")->setPlainText("48656C6C6F");
    w.get<QPushButton>("send")->click();
    ASSERT_TRUE(BoxAnswerer::waitFor([&] {
        const std::lock_guard lock(mutex);
        return !downs.empty();
    }));
    EXPECT_TRUE(answerer.boxes.empty());
    const std::lock_guard lock(mutex);
    // The form was given a device EUI but no application. The "a-1" in this topic must therefore
    // come from the device's earlier events, so the downlink depends on one having been received
    // first.
    EXPECT_EQ(downs[0].first, "application/a-1/device/0080000000001000/command/down");
    EXPECT_EQ(downs[0].second,
              R"({"devEui":"0080000000001000","confirmed":false,"fPort":10,"data":"SGVsbG8="})");
}

} // namespace
} // namespace ambrel
