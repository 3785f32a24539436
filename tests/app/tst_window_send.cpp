/*
 * Drives the main window through its widgets and checks the JSON that reaches the broker, the
 * message boxes and the notes shown. A fixture connects the window to a local broker and fills in
 * the send form, while a second MQTT client listens on the downlink topics and records what
 * arrives. The tests start from that state, press buttons and wait for a record or a box; they
 * cover the form itself, the codec composer, a plan that judges a device's answers, and timed
 * sending. Since a missing message cannot be waited for, several tests pause for a fixed time and
 * then check the count.
 */
#include "app/codecs/CodecController.h"
#include "app/downlink/DownlinkController.h"
#include "app/plans/PlanController.h"
#include "messages/DownlinkMessage.h"
#include "support/MessageBoxes.h"
#include "support/TestBroker.h"
#include "support/WindowFixture.h"
#include "tools/GatewaySimulator.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStatusBar>
#include <atomic>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <set>

namespace ambrel {
namespace {

using ambrel::testing::BoxAnswerer;
using ambrel::testing::TestBroker;
using ambrel::testing::Window;

// Everything published on the downlink topics, in order.
struct Downlinks {
    // Guards received, which the subscription's handler appends to while a test polls count().
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> received;
    // Declared last so that it is destroyed first: its handler uses the mutex and the vector
    // above.
    std::unique_ptr<MqttClient> client;

    // Returns only after the subscription is confirmed or the wait has run out. A QoS 0 message
    // published before the broker knows the subscription would not be delivered, so the first send
    // of a test could be missed without this wait.
    explicit Downlinks(int port) {
        ClientOptions options;
        options.serverAddr = "127.0.0.1:" + std::to_string(port);
        client = std::make_unique<MqttClient>(options);
        EXPECT_TRUE(client->connect());
        std::atomic<bool> subscribed{false};
        // The + matches exactly one topic level, so downlinks for any gateway EUI are recorded and
        // the tests can check which topic was used.
        client->subscribe(
            "/gateway/+/down", 0,
            [this](std::string_view topic, std::string_view body) {
                const std::lock_guard lock(mutex);
                received.emplace_back(topic, body);
            },
            [&subscribed](Status s) { subscribed = s.ok(); });
        EXPECT_TRUE(BoxAnswerer::waitFor([&] { return subscribed.load(); }));
    }
    std::size_t count() {
        const std::lock_guard lock(mutex);
        return received.size();
    }
};

struct SendTest : ::testing::Test {
    // The order of these members matters: downlinks asks the broker for its port in its
    // initializer, so the broker has to be constructed first and outlive the client.
    TestBroker broker;
    BoxAnswerer answerer;
    Window w;
    Downlinks downlinks{broker.port()};

    SendTest() {
        w.get<QLineEdit>("host")->setText("127.0.0.1");
        w.get<QDoubleSpinBox>("port")->setValue(broker.port());
        // Connecting goes on in the background. The disconnect button becoming enabled is taken as
        // the sign that the window is connected, and the form is filled in after that.
        w.get<QPushButton>("connect")->click();
        EXPECT_TRUE(
            BoxAnswerer::waitFor([&] { return w.get<QPushButton>("disconnect")->isEnabled(); }));
        w.get<QLineEdit>("devEUI")->setText("0102030405060708");
        w.get<QLineEdit>("gwEUI")->setText("1112131415161718");
        w.get<QDoubleSpinBox>("fPort")->setValue(10);
        // With noAscii chosen the message is read as hex: 48656C6C6F is the five bytes of "Hello",
        // which appear as SGVsbG8= in the published JSON.
        w.get<QRadioButton>("noAscii")->click();
        w.get<QPlainTextEdit>("msg")->setPlainText("48656C6C6F");
    }
};

// Compares whole bodies, so field order and spacing count too. The spreading factor shows in the
// token: it is 5003000 with the form's starting choice and 5003005 once index 5 is selected.
TEST_F(SendTest, PublishesTheWorkedExampleByteForByte) {
    w.get<QPushButton>("send")->click();
    ASSERT_TRUE(BoxAnswerer::waitFor([&] { return downlinks.count() == 1; }));
    EXPECT_EQ(downlinks.received[0].first, "/gateway/1112131415161718/down");
    EXPECT_EQ(downlinks.received[0].second,
              R"({"app":{"moteeui":"0102030405060708","token":5003000,)"
              R"("userdata":{"port":10,"payload":"SGVsbG8="}}})");
    w.get<QComboBox>("sf")->setCurrentIndex(5);
    w.get<QRadioButton>("ascii")->click();
    // In text mode the line break goes out as CR LF: "a\nb" becomes the bytes 61 0D 0A 62, which
    // is YQ0KYg== in base64.
    w.get<QPlainTextEdit>("msg")->setPlainText("a\nb");
    w.get<QPushButton>("send")->click();
    ASSERT_TRUE(BoxAnswerer::waitFor([&] { return downlinks.count() == 2; }));
    EXPECT_EQ(downlinks.received[1].second,
              R"({"app":{"moteeui":"0102030405060708","token":5003005,)"
              R"("userdata":{"port":10,"payload":"YQ0KYg=="}}})");
    EXPECT_EQ(w.statusNote(), "已发送到 1112131415161718");
    EXPECT_TRUE(answerer.boxes.empty());
}

// 工具 → 编码下行…: JSON encoded by the device's codec goes out as the bytes and port the
// encoder gave, through the send area's path (its token and topic), and counts as a sent
// downlink; what the encoder refuses, or a payload too long for the spreading factor, is not sent.
TEST_F(SendTest, ADownlinkComposedThroughTheCodecIsSentAsItsBytes) {
    // The empty first field makes the rule apply to the device used here, whereas a rule for "A"
    // in the next test leaves device B without an encoder.
    CodecRule rule{"", std::nullopt, CodecRule::Codec::Script,
                   AMBREL_CODEC_FIXTURES "/wind/wind.js",
                   AMBREL_CODEC_FIXTURES "/wind/wind-codec.yaml"};
    ASSERT_TRUE(w.window->codecs()->applyRules({{rule}}));
    // Collects the controller's own signal, so the test can tell that a composed downlink is
    // reported as sent and not merely published.
    std::vector<SentDownlink> sent;
    QObject::connect(w.window->downlinks(), &DownlinkController::sent,
                     [&](const SentDownlink& s) { sent.push_back(s); });
    w.get<QAction>("composeDownlinkAction")->trigger();
    auto* composer = w.window->findChild<QDialog*>("downlinkComposer");
    ASSERT_NE(composer, nullptr);
    auto* examples = composer->findChild<QComboBox*>("composerExamples");
    // The examples come from the codec and arrive some time after the dialog opens, so the box is
    // polled until all three are listed.
    ASSERT_TRUE(BoxAnswerer::waitFor([&] { return examples->count() == 3; }));
    examples->setCurrentIndex(1);
    // Qt emits activated() only for a choice made by the user, not for setCurrentIndex(), so the
    // signal is raised by hand to make the composer load the example.
    emit examples->activated(1); // "turn green"
    auto* data = composer->findChild<QPlainTextEdit*>("downlinkData");
    EXPECT_EQ(data->toPlainText(), R"({"led":"green"})");
    auto* send = composer->findChild<QPushButton*>("sendComposed");
    composer->findChild<QLineEdit*>("composerDevice")->setText("0102030405060708");
    composer->findChild<QPushButton*>("encodeDownlink")->click();
    // The send button is disabled until an encoding has succeeded, which makes it usable as the
    // signal that the result is ready.
    ASSERT_TRUE(BoxAnswerer::waitFor([&] { return send->isEnabled(); }));
    const QString result = composer->findChild<QPlainTextEdit*>("encodeResult")->toPlainText();
    EXPECT_TRUE(result.contains("字节(hex):01")) << result.toStdString();
    EXPECT_TRUE(result.contains(R"(往返解码(decodeDownlink):{"led":"green"})"));
    send->click();
    ASSERT_TRUE(BoxAnswerer::waitFor([&] { return downlinks.count() == 1; }));
    // AQ== is the single byte 01 from the encoder. The port is the encoder's 2, not the 10 the
    // fixture typed into the send form, while the token is the one the form would use.
    EXPECT_EQ(downlinks.received[0].second,
              R"({"app":{"moteeui":"0102030405060708","token":5003000,)"
              R"("userdata":{"port":2,"payload":"AQ=="}}})");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].payloadBytes, 1u);

    // Editing the data must withdraw the earlier encoding at once: the button is checked straight
    // after the change, before any new encoding is asked for.
    data->setPlainText(R"({"led":"blue"})");
    EXPECT_FALSE(send->isEnabled());
    composer->findChild<QPushButton*>("encodeDownlink")->click();
    auto* problem = composer->findChild<QLabel*>("composerProblem");
    ASSERT_TRUE(BoxAnswerer::waitFor(
        [&] { return problem->text() == "编码失败,不能发送:invalid LED color"; }));
    EXPECT_FALSE(send->isEnabled());
    // 70 * 1024 is 71680 characters. This refusal is read directly after the click, without
    // waiting, so the size has to be checked before any encoding starts in the background.
    data->setPlainText(QString(70 * 1024, 'x'));
    composer->findChild<QPushButton*>("encodeDownlink")->click();
    EXPECT_TRUE(problem->text().startsWith("数据过大")) << problem->text().toStdString();
    // Still the one downlink from the first half: neither the refused colour nor the oversized
    // data was published.
    EXPECT_EQ(downlinks.count(), 1u);
    EXPECT_TRUE(answerer.boxes.empty());
}

// 发送 sends only the bytes of the last good 编码 for the device, gateway and data shown: a change
// of any of them, or an encoding that fails, takes them back; what a server would refuse (no
// bytes, no port, bytes out of range) is never sendable, and a port under another name or typed
// by the user is taken.
TEST_F(SendTest, TheComposerSendsOnlyWhatItJustEncodedForTheDeviceShown) {
    const QString script = w.dir.filePath("cases.js");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the rules are applied. The input's c picks the encoder's behaviour; the default
    // branch returns 300, which does not fit in a byte.
    std::ofstream(script.toStdString())
        << "function encodeDownlink(input) {\n  switch (input.data.c) {\n"
           "  case 'ok': return {bytes: [1, 2], fPort: 5};\n"
           "  case 'empty': return {bytes: [], fPort: 5};\n"
           "  case 'port': return {bytes: [3], port: 6};\n"
           "  case 'none': return {bytes: [4]};\n"
           "  default: return {bytes: [300], fPort: 5};\n  }\n}\n";
    ASSERT_TRUE(w.window->codecs()->applyRules(
        {{{"A", std::nullopt, CodecRule::Codec::Script, script.toStdString()}}}));
    w.get<QAction>("composeDownlinkAction")->trigger();
    auto* composer = w.window->findChild<QDialog*>("downlinkComposer");
    auto* device = composer->findChild<QLineEdit*>("composerDevice");
    auto* data = composer->findChild<QPlainTextEdit*>("downlinkData");
    auto* port = composer->findChild<QSpinBox*>("composerPort");
    auto* problem = composer->findChild<QLabel*>("composerProblem");
    auto* encode = composer->findChild<QPushButton*>("encodeDownlink");
    auto* send = composer->findChild<QPushButton*>("sendComposed");
    // Waits for the encode button to be enabled again rather than for the send button, because
    // several encodings here end in a refusal that leaves send disabled.
    const auto encodeAndWait = [&] {
        encode->click();
        return BoxAnswerer::waitFor([&] { return encode->isEnabled(); });
    };
    // setText() emits neither textEdited nor editingFinished, which Qt keeps for input by the
    // user, so both are emitted here to imitate typing an EUI and leaving the field.
    const auto typeDevice = [&](const QString& eui) {
        device->setText(eui);
        emit device->textEdited(eui);
        emit device->editingFinished();
    };

    typeDevice("A");
    data->setPlainText(R"({"c":"ok"})");
    ASSERT_TRUE(encodeAndWait());
    ASSERT_TRUE(send->isEnabled()) << problem->text().toStdString();
    typeDevice("B"); // another device: the bytes were A's
    EXPECT_FALSE(send->isEnabled());
    encode->click(); // B has no encoder
    EXPECT_FALSE(send->isEnabled());
    EXPECT_TRUE(problem->text().startsWith("该终端没有脚本解码器"))
        << problem->text().toStdString();
    EXPECT_EQ(problem->styleSheet(), "color: red");
    // QAbstractButton::click() does nothing on a disabled button; the count of zero further down
    // confirms that no downlink came of it.
    send->click();

    typeDevice("A");
    // The rows depend on their order, because the port field carries over. It holds 5 until the
    // "port" row sets it to 6 through the key port instead of fPort; the "none" row gives no port
    // at all and therefore uses that 6.
    const struct {
        const char* data;
        const char* said; // the start of the composer's note
        int port;         // in the port field afterwards; sendable when the note says so
    } cases[] = {
        {R"({"c":"empty"})", "不能发送:编码结果为 0 字节", 5},
        {R"({"c":"range"})", "编码失败,不能发送:encodeDownlink 的 bytes[0]", 5},
        {R"({"c":"port"})", "可以发送:1 字节,端口 6", 6},
        {R"({"c":"none"})", "可以发送:1 字节,端口 6(所填端口)", 6},
    };
    for (const auto& c : cases) {
        data->setPlainText(c.data);
        ASSERT_TRUE(encodeAndWait()) << c.data;
        EXPECT_TRUE(problem->text().startsWith(c.said)) << problem->text().toStdString();
        // The expected button state is derived from the note itself, so a note that promises
        // sending and a disabled button, or the reverse, fails the row.
        EXPECT_EQ(send->isEnabled(), QString(c.said).startsWith("可以发送")) << c.data;
        EXPECT_EQ(port->value(), c.port) << c.data;
    }
    // The data is still that of the "none" row, so the encoder gives no port; with 0 in the field
    // there is nothing to fall back on and the composer must refuse.
    port->setValue(0); // no port from the user either
    ASSERT_TRUE(encodeAndWait());
    EXPECT_TRUE(problem->text().startsWith("编码器没有给出端口(fPort)"));
    EXPECT_FALSE(send->isEnabled());
    EXPECT_EQ(downlinks.count(), 0u); // nothing was sent

    // A good encoding after the refusals shows that they leave the composer usable. Byte 3 is Aw==
    // in base64, and port 6 comes from the script even though the field was just set to 0.
    data->setPlainText(R"({"c":"port"})");
    ASSERT_TRUE(encodeAndWait());
    send->click();
    ASSERT_TRUE(BoxAnswerer::waitFor([&] { return downlinks.count() == 1; }));
    EXPECT_NE(downlinks.received[0].second.find(R"("moteeui":"A")"), std::string::npos);
    EXPECT_NE(downlinks.received[0].second.find(R"("port":6,"payload":"Aw==")"), std::string::npos)
        << downlinks.received[0].second;
    EXPECT_TRUE(answerer.boxes.empty());
}

// A plan's downlink goes out when the device has been heard, encoded by its codec, through
// the gateway that heard it; the device's answer in a later uplink passes the expectation. A
// device that does not answer fails it once the uplinks allowed have come.
TEST_F(SendTest, APlanSendsItsDownlinkAndJudgesTheAnswer) {
    ASSERT_TRUE(
        w.window->codecs()->applyRules({{{"", std::nullopt, CodecRule::Codec::Script,
                                          AMBREL_CODEC_FIXTURES "/interval/interval.js"}}}));
    // One gateway serves both devices, so their downlinks are expected on a single topic.
    SimulatorSettings settings;
    settings.devices = 2;
    settings.gateways = 1;
    settings.malformedEvery = 0;
    GatewaySimulator simulator(settings);
    // The two devices differ only in how the loop below treats them: it hands downlinks back to
    // the simulator for the first and ignores those for the second.
    const std::string answering = "0080000000001000";
    const std::string silent = "0080000000001001";
    const std::string plan = w.dir.filePath("plan.yaml").toStdString();
    // The plan sends report_interval 300 to each device and expects to read 300 back within three
    // uplinks. Both devices share one entry, so the same expectation passes for one and fails for
    // the other.
    std::ofstream(plan) << "devices:\n  - eui: [\"" << answering << "\", \"" << silent << "\"]\n"
                        << "    expect:\n      downlinks:\n"
                        << "        - send: {data: {report_interval: 300}}\n"
                        << "          expect: {path: report_interval, equals: 300}\n"
                        << "          within_uplinks: 3\n";
    PlanController& plans = *w.window->plans();
    ASSERT_TRUE(BoxAnswerer::resultOf(plans.openPlan(QString::fromStdString(plan))));
    plans.showWindow(); // its verdicts come with their texts while it is shown
    plans.start();

    ClientOptions options;
    options.serverAddr = "127.0.0.1:" + std::to_string(broker.port());
    MqttClient gateway(options);
    ASSERT_TRUE(gateway.connect());
    // Index of the next recorded downlink to look at, so that a downlink is answered once however
    // often the loop comes round.
    std::size_t answered = 0;
    std::set<std::string> heard; // devices that sent an uplink
    // Gives the device's first expectation, or a default-made verdict as long as the plan has none
    // for it. It looks the verdict up anew on each call, since verdicts change as uplinks come in.
    const auto verdictOf = [&](const std::string& device) {
        for (const auto& verdict : plans.verdicts().devices) {
            if (verdict->eui == device && !verdict->expectations.empty()) {
                return verdict->expectations[0];
            }
        }
        return ExpectationVerdict{};
    };
    // Uplinks as the simulator makes them; the answering device answers what reached it.
    for (int i = 0; i < 40 && (verdictOf(answering).state == VerdictState::Pending ||
                               verdictOf(silent).state == VerdictState::Pending);
         ++i) {
        // Answers are handed over before the next uplink is made, so the simulator can put them
        // into it. The loop around this ends once both verdicts are settled, and after 40 uplinks
        // at the latest.
        for (; answered < downlinks.count(); ++answered) {
            const auto down = decodeDownlink(downlinks.received[answered].second);
            ASSERT_TRUE(down);
            if (down->App.MoteEui == answering) {
                simulator.answer(answering, down->App.UserData.Port, down->App.UserData.Payload);
            }
        }
        const auto uplink = simulator.next();
        ASSERT_TRUE(gateway.publish("/gateway/" + uplink.gateway + "/up", uplink.body, 0, false));
        // The offset 10 skips the seven letters of moteeui and the three characters ":" after
        // them; the 16 that follow are the EUI's hex digits. The set keeps one entry per device,
        // so its size is the number of downlinks due so far.
        heard.insert(uplink.body.substr(uplink.body.find("moteeui") + 10, 16));
        // A device answers in the uplink after the downlink reached it: wait for each device's
        // downlink, however slow the build, before its next uplink.
        BoxAnswerer::waitFor([&] { return downlinks.count() >= heard.size(); });
        // A condition that is never true turns waitFor into a pause, here 50 ms for the plan to
        // take in the uplink before the verdicts are read again.
        BoxAnswerer::waitFor([] { return false; }, 50);
    }
    // One downlink per device: the silent one is not sent a second.
    ASSERT_EQ(downlinks.count(), 2u);
    EXPECT_EQ(downlinks.received[0].first, "/gateway/a840411d00002000/down");
    // AQEs is the bytes 01 01 2C, and 012C is 300, the interval the plan asked for.
    EXPECT_NE(downlinks.received[0].second.find(R"("port":10,"payload":"AQEs")"), std::string::npos)
        << downlinks.received[0].second;
    const ExpectationVerdict passed = verdictOf(answering);
    EXPECT_EQ(passed.state, VerdictState::Passed) << passed.measured;
    EXPECT_NE(passed.measured.find("已发送 01012c(端口 10)"), std::string::npos) << passed.measured;
    EXPECT_NE(passed.measured.find("report_interval = 300"), std::string::npos) << passed.measured;
    const ExpectationVerdict failed = verdictOf(silent);
    EXPECT_EQ(failed.state, VerdictState::Failed) << failed.measured;
    EXPECT_NE(failed.measured.find("之后 3 帧中没有"), std::string::npos) << failed.measured;
    // The evidence is the three uplinks that within_uplinks allowed, none of which carried the
    // answer.
    EXPECT_EQ(failed.evidenceCount, 3u);
    EXPECT_TRUE(answerer.boxes.empty());
}

TEST_F(SendTest, FailuresShowTheirBoxAndSendNothing) {
    // Each row spoils one thing in an otherwise valid form. The disconnected row has to stay last,
    // because the loop restores the fields but does not connect again.
    const struct {
        const char* label;
        std::function<void()> change;
        const char* message;
    } cases[] = {
        {"bad hex", [&] { w.get<QPlainTextEdit>("msg")->setPlainText("0a 0b"); },
         "hex数据格式错误:hex: invalid byte: U+0020 ' '"},
        {"no device", [&] { w.get<QLineEdit>("devEUI")->clear(); },
         "终端EUI,消息不能为空,端口需大于0"},
        {"port 256", [&] { w.get<QDoubleSpinBox>("fPort")->setValue(256); },
         "终端端口需在1到255之间"},
        {"disconnected", [&] { w.get<QPushButton>("disconnect")->click(); }, "请先连接服务器"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        answerer.boxes.clear();
        w.get<QLineEdit>("devEUI")->setText("0102030405060708");
        w.get<QDoubleSpinBox>("fPort")->setValue(10);
        w.get<QPlainTextEdit>("msg")->setPlainText("48656C6C6F");
        c.change();
        w.get<QPushButton>("send")->click();
        // Checked right after the click without waiting: the box has been shown and answered by
        // the time click() returns.
        ASSERT_EQ(answerer.boxes.size(), 1u);
        EXPECT_EQ(answerer.boxes[0].text, c.message);
    }
    // Gives a wrongly published message 300 ms to arrive, as a count of zero straight after the
    // clicks would prove little.
    BoxAnswerer::waitFor([] { return false; }, 300);
    EXPECT_EQ(downlinks.count(), 0u);
}

TEST_F(SendTest, TimedSendingRepeatsUntilTheBoxIsCleared) {
    // Widgets that must be disabled while timed sending runs and enabled again afterwards; freq
    // and sf are checked separately, as they stay usable.
    const char* locked[] = {"gwEUI",   "devEUI",       "fPort", "ascii",
                            "noAscii", "sendInterval", "msg",   "send"};
    w.get<QDoubleSpinBox>("sendInterval")->setValue(200);
    auto* box = w.get<QCheckBox>("timeSend");
    QElapsedTimer clock;
    // Started before the box is ticked and read after it is cleared, so the measured time covers
    // the whole run and the upper bound derived from it holds.
    clock.start();
    box->click();
    for (const char* name : locked) {
        EXPECT_FALSE(w.get<QWidget>(name)->isEnabled()) << name;
    }
    EXPECT_TRUE(w.get<QWidget>("freq")->isEnabled());
    EXPECT_TRUE(w.get<QWidget>("sf")->isEnabled());
    // At once, then every 200 ms, however late a busy machine runs the timers.
    ASSERT_TRUE(BoxAnswerer::waitFor([&] { return downlinks.count() >= 4; }));
    box->click();
    const qint64 ran = clock.elapsed();
    for (const char* name : locked) {
        EXPECT_TRUE(w.get<QWidget>(name)->isEnabled()) << name;
    }
    // A send of the form's own after the clearing: once it is in, so is every timed send.
    w.get<QPlainTextEdit>("msg")->setPlainText("FF");
    w.get<QPushButton>("send")->click();
    const auto last = [&] {
        const std::lock_guard lock(downlinks.mutex);
        return downlinks.received.empty() ? std::string() : downlinks.received.back().second;
    };
    ASSERT_TRUE(BoxAnswerer::waitFor(
        [&] { return last().find(R"("payload":"/w==")") != std::string::npos; }));
    // Leaves out the marker message sent by hand.
    const std::size_t timed = downlinks.count() - 1;
    // One at once, then one per interval: late on a busy machine, early by 5 % at most.
    EXPECT_LE(timed, static_cast<std::size_t>(2 + ran / 200));
    // Three further intervals, in which a timer left running would show up as extra messages.
    BoxAnswerer::waitFor([] { return false; }, 600);
    EXPECT_EQ(downlinks.count(), timed + 1); // nothing after the clearing
    EXPECT_TRUE(answerer.boxes.empty());
}

// The first timed send happens within the click, so its box is already there on the next line. The
// loop must untick the box and unlock the form itself; the 400 ms pause is four intervals in which
// a surviving timer would raise a second box.
TEST_F(SendTest, AFailingTimedSendEndsTheLoopAfterItsBox) {
    w.get<QPlainTextEdit>("msg")->setPlainText("abg");
    w.get<QDoubleSpinBox>("sendInterval")->setValue(100);
    w.get<QCheckBox>("timeSend")->click();
    ASSERT_EQ(answerer.boxes.size(), 1u);
    EXPECT_EQ(answerer.boxes[0].text, "hex数据格式错误:hex: invalid byte: U+0067 'g'");
    EXPECT_FALSE(w.get<QCheckBox>("timeSend")->isChecked());
    EXPECT_TRUE(w.get<QWidget>("send")->isEnabled());
    BoxAnswerer::waitFor([] { return false; }, 400);
    EXPECT_EQ(answerer.boxes.size(), 1u);
    EXPECT_EQ(downlinks.count(), 0u);
}

// Unlike a send that fails, a refused interval leaves the box ticked. The interval is checked on
// the unticking click as well, hence the second message box.
TEST_F(SendTest, IntervalMustBePositive) {
    w.get<QDoubleSpinBox>("sendInterval")->setValue(0);
    auto* box = w.get<QCheckBox>("timeSend");
    box->click();
    ASSERT_EQ(answerer.boxes.size(), 1u);
    EXPECT_EQ(answerer.boxes[0].text, "时间间隔需大于0");
    EXPECT_TRUE(box->isChecked()); // the click's state stays, nothing runs
    EXPECT_TRUE(w.get<QWidget>("send")->isEnabled());
    box->click();
    EXPECT_EQ(answerer.boxes.size(), 2u);
    EXPECT_FALSE(box->isChecked());
    BoxAnswerer::waitFor([] { return false; }, 200);
    EXPECT_EQ(downlinks.count(), 0u);
}

} // namespace
} // namespace ambrel
