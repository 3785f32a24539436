// ambrel-check run as a process, as CI runs it.
#include "support/ChildProcess.h"
#include "support/TestBroker.h"

#include <QFile>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <sys/stat.h>

namespace ambrel {
namespace {

using testing::BrokerOptions;
using testing::ProgramRun;
using testing::runProgram;
using testing::TestBroker;

const std::string kDevice = "0080000000001004";

// An uplink body as gateways send it, with the figures the plans judge.
std::string body(const std::string& eui, std::uint32_t counter, int port = 2,
                 const std::string& datr = "SF7BW125", int rssi = -90) {
    // Counter, port, data rate and RSSI vary; the rest is fixed, including a single gateway
    // reception. No value is escaped, so eui and datr must not contain quotes.
    return R"({"app":{"moteeui":")" + eui + R"(","userdata":{"seqno":)" + std::to_string(counter) +
           R"(,"port":)" + std::to_string(port) +
           R"(,"payload":"AQID"},"motetx":{"freq":868.1,"datr":")" + datr +
           R"(","codr":"4/5","adr":true},"gwrx":[{"eui":"a840411d00002000","rssi":)" +
           std::to_string(rssi) + R"(,"lsnr":7.5}]}})";
}

// A capture line: the time, the topic and the body as a JSON string.
std::string line(std::int64_t second, const std::string& uplink) {
    // Escaping the quotes is enough only because body() produces no backslashes or control
    // characters; an uplink with either would need more here.
    std::string escaped;
    for (const char c : uplink) {
        escaped += c == '"' ? std::string("\\\"") : std::string(1, c);
    }
    // The hour is fixed and minutes do not carry into it, so second must stay below 3600. For
    // example, 360 becomes 05:06:00.
    char time[64];
    std::snprintf(time, sizeof time, "2026-12-15T05:%02lld:%02lld.000Z",
                  static_cast<long long>(second / 60), static_cast<long long>(second % 60));
    return R"({"time":")" + std::string(time) +
           R"(","topic":"/gateway/a840411d00002000/up","body":")" + escaped + "\"}\n";
}

// Each test gets a fresh temporary directory. The helpers write plans, captures and settings into
// it, and check() hands the same directory to the program run. Tests that write Ambrel.json or
// Ambrel.feed.json without naming them in an option depend on that. Reports are read back from
// there through path().
class AmbrelCheck : public ::testing::Test {
protected:
    std::string path(const std::string& name) const {
        return m_dir.filePath(QString::fromStdString(name)).toStdString();
    }
    // The stream is a temporary, so the file is flushed and closed at the end of its statement,
    // before the path is returned to a caller that starts a program on it. An existing file of
    // that name is replaced.
    std::string write(const std::string& name, const std::string& content) const {
        std::ofstream(path(name)) << content;
        return path(name);
    }
    // A capture of kDevice every 60 s, counters 1..frames, but for the ones left out.
    std::string capture(const std::string& name, int frames, std::vector<int> missing = {},
                        int port = 2, int rssi = -90, const std::string& device = kDevice) const {
        // Frame i is sent at minute i with counter i, so leaving one out opens a gap in both time
        // and counter instead of shifting the later frames. The clock in line() limits this to 59
        // frames.
        std::string text;
        for (int i = 1; i <= frames; ++i) {
            if (std::find(missing.begin(), missing.end(), i) == missing.end()) {
                // The RSSI cycles through three values: a base of -90 gives -91, -92, -90 and so
                // on. Over 20 complete frames the median is -91, one below the base.
                text += line(60 * i, body(device, static_cast<std::uint32_t>(i), port, "SF7BW125",
                                          rssi - i % 3));
            }
        }
        return write(name, text);
    }
    // The expect text is pasted in below the expect key, so its lines must be indented by six
    // spaces and end with a newline. The file is always plan.yaml: a second call in one test
    // overwrites the first plan.
    std::string plan(const std::string& expect) const {
        return write("plan.yaml",
                     "name: 检查\ndevices:\n  - eui: \"" + kDevice + "\"\n    expect:\n" + expect);
    }
    // The arguments are taken by value because the program's own path has to go in front of them.
    // The 60 s limit has to cover live runs as well, whose --duration is part of it.
    ProgramRun check(std::vector<std::string> arguments) const {
        arguments.insert(arguments.begin(), AMBREL_CHECK);
        return runProgram(arguments, std::chrono::seconds(60), m_dir.path().toStdString());
    }

    QTemporaryDir m_dir;
};

// The first three are counted from the elements, the declared ones are read from the root's
// attributes. Keeping them apart lets a test catch a report whose totals disagree with its
// content.
struct JunitCounts {
    int suites = 0;
    int cases = 0;
    int failures = 0;
    int declaredTests = 0;
    int declaredFailures = 0;
};

// Reads the report as a stream of tokens and counts start elements by exact name, so the
// testsuites root is not taken for a testsuite. Failures to open or parse are reported with
// EXPECT, as ASSERT cannot be used in a function that returns a value.
JunitCounts readJunit(const std::string& file) {
    QFile xml(QString::fromStdString(file));
    EXPECT_TRUE(xml.open(QIODevice::ReadOnly)) << file;
    QXmlStreamReader reader(&xml);
    JunitCounts counts;
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement) {
            continue;
        }
        if (reader.name() == u"testsuites") {
            counts.declaredTests = reader.attributes().value("tests").toInt();
            counts.declaredFailures = reader.attributes().value("failures").toInt();
        }
        counts.suites += reader.name() == u"testsuite" ? 1 : 0;
        counts.cases += reader.name() == u"testcase" ? 1 : 0;
        counts.failures += reader.name() == u"failure" ? 1 : 0;
    }
    // atEnd() also becomes true on a parse error, so without this check a truncated report would
    // pass as one with fewer elements.
    EXPECT_FALSE(reader.hasError()) << reader.errorString().toStdString();
    return counts;
}

// Ten frames 60 s apart, with counters 1 to 10 on port 2, meet all three expectations. The device
// makes one suite and each expectation one case.
TEST_F(AmbrelCheck, JudgesACaptureWithExitStatusAndJunit) {
    const std::string expect = "      interval: {nominal: 60s, tolerance: 10%}\n"
                               "      fcnt: {max_gap: 0}\n      ports: [2]\n";
    const std::string good = capture("good.jsonl", 10);
    ProgramRun run = check({"--plan", plan(expect), "--capture", good, "--junit", path("j.xml"),
                            "--json", path("v.json")});
    EXPECT_EQ(run.status, 0) << run.output;
    JunitCounts junit = readJunit(path("j.xml"));
    EXPECT_EQ(junit.suites, 1);
    EXPECT_EQ(junit.cases, 3);
    EXPECT_EQ(junit.failures, 0);
    EXPECT_NE(run.output.find("测试:通过 3 · 失败 0 · 进行中 0"), std::string::npos) << run.output;

    // Without frame 5, frames 4 and 6 are 120 s apart, outside the 54 to 66 s allowed, and one
    // counter is skipped where max_gap is 0. The port is still right, so two of the three cases
    // fail and the status is 1.
    const std::string gappy = capture("gappy.jsonl", 10, {5});
    run = check({"--plan", plan(expect), "--capture", gappy, "--junit", path("j.xml")});
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("ambrel-check: 未通过:0080000000001004.interval、"
                              "0080000000001004.fcnt"),
              std::string::npos)
        << run.output;
    junit = readJunit(path("j.xml"));
    EXPECT_EQ(junit.failures, 2);
    EXPECT_EQ(junit.declaredTests, junit.cases);
    EXPECT_EQ(junit.declaredFailures, junit.failures);
}

TEST_F(AmbrelCheck, ATornLastLineIsCountedNotFatal) {
    std::string text;
    for (int i = 1; i <= 5; ++i) {
        text += line(60 * i, body(kDevice, static_cast<std::uint32_t>(i)));
    }
    // Forty characters end inside the "topic" key, so the sixth line has neither a body nor a
    // newline. The five whole lines before it are enough for the port expectation to pass.
    text += line(360, body(kDevice, 6)).substr(0, 40); // cut mid-line
    const ProgramRun run =
        check({"--plan", plan("      ports: [2]\n"), "--capture", write("torn.jsonl", text)});
    EXPECT_EQ(run.status, 0) << run.output;
}

// Status 2 means that no judgement was possible, as opposed to 1 for a plan that was judged and
// not met. CI can so tell a broken set-up from a failing device.
TEST_F(AmbrelCheck, RefusesWhatItCannotRunWithStatusTwoAndAReason) {
    const std::string good = capture("good.jsonl", 3);
    const std::string goodPlan = plan("      ports: [2]\n");
    // A plain open of a FIFO blocks until the other end is opened, and here nobody opens it. A
    // program that did not look at the file type first would hang until the run's time limit, both
    // when reading a capture and when writing a report.
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
    // A directory with a capture's name, used once as the input and once as the target of a
    // report.
    QDir().mkpath(QString::fromStdString(path("dir.jsonl")));
    const std::string notYaml = write("bad.yaml", "name: [unclosed\n");
    // The misspelt key is on the fourth line, and the expected reason gives the file, that line
    // and the path down to the key.
    const std::string typo =
        write("typo.yaml", "devices:\n  - eui: \"0000000000000001\"\n    expect:\n"
                           "      intervall: {nominal: 60s}\n");
    // The broker is started only to obtain a port that was just in use. Once it has stopped, a
    // connection to that port is refused at once instead of timing out.
    TestBroker broker;
    const std::string settings = write(
        "Ambrel.json",
        "{\n\t\"host\": \"127.0.0.1\",\n\t\"port\": " + std::to_string(broker.port()) + "\n}");
    broker.stop(); // nobody answers on its port
    // Each reason is a fragment looked for in the output, mostly the offending option or file, so
    // the user learns what to change. /dev/zero stands for input that has neither an end nor a
    // line break: reading it to the end, or even to the first newline, would never finish.
    const struct {
        std::vector<std::string> arguments;
        const char* reason;
    } cases[] = {
        {{}, "ambrel-check: 缺少 --plan"},
        {{"--plan", goodPlan, "--bogus"}, "未知的选项 --bogus"},
        {{"--plan", goodPlan, "--password", "secret"}, "不接受命令行上的密码"},
        {{"--plan", goodPlan, "--capture", good, "--duration", "1m"}, "不能同时使用"},
        {{"--plan", goodPlan, "--duration", "0s"}, "--duration 0s"},
        {{"--plan", notYaml, "--capture", good}, "bad.yaml:2: 不是有效的 YAML"},
        {{"--plan", typo, "--capture", good}, "typo.yaml:4: devices[0].expect.intervall: 未知的键"},
        {{"--plan", path("missing.yaml"), "--capture", good}, "missing.yaml"},
        {{"--plan", goodPlan, "--capture", path("missing.jsonl")}, "missing.jsonl"},
        {{"--plan", goodPlan, "--capture", path("dir.jsonl")}, "dir.jsonl"},
        {{"--plan", goodPlan, "--capture", path("fifo")}, "fifo"},
        {{"--plan", goodPlan, "--capture", "/dev/zero"}, "/dev/zero"},
        {{"--plan", goodPlan, "--capture", good, "--html", path("fifo")}, "无法写入报告"},
        {{"--plan", goodPlan, "--capture", good, "--junit", path("dir.jsonl")}, "这是一个目录"},
        {{"--plan", goodPlan}, "实时运行需要时长"},
        {{"--plan", goodPlan, "--duration", "5s", "--settings", path("none.json")}, "none.json"},
        {{"--plan", goodPlan, "--duration", "5s", "--settings", settings}, "连接失败:"},
        {{"--plan", goodPlan, "--capture", good, "--codecs", path("none.codecs.json")},
         "none.codecs.json"},
        {{"--suggest-plan"}, "--suggest-plan 需要 --capture"},
        {{"--suggest-plan", "--capture", good, "--devices", "0080-0000"}, "不是 EUI"},
        {{"--plan", goodPlan, "--capture", good, "--devices", kDevice}, "--devices 只用于"},
    };
    for (const auto& c : cases) {
        const ProgramRun run = check(c.arguments);
        EXPECT_EQ(run.status, 2) << c.reason << "\n" << run.output;
        EXPECT_NE(run.output.find(c.reason), std::string::npos) << c.reason << "\n" << run.output;
        // Exactly one newline also rules out a usage text or a second message after the reason.
        EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1)
            << "one line: " << run.output;
    }
}

// A plan proposed from a capture of a good device, on standard output, is a plan ambrel-check
// takes.
TEST_F(AmbrelCheck, ProposesAPlanFromACapture) {
    // The same capture serves as the source of the proposal and as the input judged against it, so
    // the measured and expected figures below can be worked out from its 60 s spacing.
    const std::string good = capture("good.jsonl", 10);
    const ProgramRun proposed = check({"--suggest-plan", "--capture", good, "--devices", kDevice});
    // The rest of the test uses this output as the plan, so there is no point in going on after a
    // failure.
    ASSERT_EQ(proposed.status, 0) << proposed.output;
    EXPECT_NE(proposed.output.find("interval: {nominal: 60s, tolerance: 5%}"), std::string::npos)
        << proposed.output;
    // The output is saved unchanged, so anything printed besides the plan would end up in the YAML
    // too.
    const std::string plan = write("proposed.yaml", proposed.output);
    const ProgramRun judged = check({"--plan", plan, "--capture", good, "--json", path("v.json")});
    // The frames run from minute 1 to minute 10. An expectation left without data counts against
    // the run, hence 1 although no measured figure is bad.
    EXPECT_EQ(judged.status, 1) << "nine minutes cannot show a duty cycle: " << judged.output;
    EXPECT_NE(judged.output.find("duty_cycle(无数据)"), std::string::npos) << judged.output;
    // The JSON report holds the figures as numbers beside their texts.
    std::ifstream in(path("v.json"));
    const std::string json((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(json.find(R"("measured_values":[{"name":"gap_min","value":60,"unit":"s"})"),
              std::string::npos)
        << json;
    // The lower bound follows from the proposed interval: 60 s less 5% is 57 s, while the smallest
    // gap measured is 60 s.
    EXPECT_NE(json.find(R"("expected_values":[{"name":"gap_min","value":57,"unit":"s"})"),
              std::string::npos)
        << json;
}

TEST_F(AmbrelCheck, AWrongPasswordIsAFailedConnection) {
    // Only this user with this password may connect, so the broker is reachable and the login
    // alone goes wrong.
    TestBroker broker(BrokerOptions{.username = "tester", .password = "right"});
    const std::string settings =
        write("Ambrel.json",
              "{\n\t\"host\": \"127.0.0.1\",\n\t\"port\": " + std::to_string(broker.port()) +
                  ",\n\t\"username\": \"tester\"\n}");
    // The user name comes from the settings and the password from the file, which ends in a
    // newline as an editor would leave it.
    const ProgramRun run = check({"--plan", plan("      ports: [2]\n"), "--duration", "5s",
                                  "--password-file", write("pw", "wrong\n"), "--quiet"});
    // A refused login ends like an unreachable broker, with 2: no frame was judged, so it must not
    // look like a failed plan.
    EXPECT_EQ(run.status, 2) << run.output;
    EXPECT_NE(run.output.find("连接失败:"), std::string::npos) << run.output;
}

TEST_F(AmbrelCheck, ComparesWithABaselineByThePlansRegressionLimits) {
    // The regression limits stand at the top level of the plan, beside the devices, and so apply
    // to the comparison and not to one device's expectations.
    const std::string withLimits =
        write("regression.yaml", "devices:\n  - eui: \"" + kDevice +
                                     "\"\n    expect:\n      ports: [2]\n"
                                     "regression: {rssi_median: -3dB, loss: 5%}\n");
    // Both captures have the same content under two names, so every difference from the baseline
    // is zero.
    const std::string before = capture("before.jsonl", 20);
    const std::string same = capture("same.jsonl", 20);
    ProgramRun run = check({"--plan", withLimits, "--capture", same, "--baseline", before,
                            "--junit", path("j.xml"), "--json", path("v.json")});
    EXPECT_EQ(run.status, 0) << run.output;

    // Both limits are broken. The base of -95 moves the median from -91 to -96, 5 dB down where 3
    // are allowed, and two of 20 frames missing is a loss of 10% where 5% is allowed.
    const std::string weaker = capture("weaker.jsonl", 20, {5, 9}, 2, -95);
    run = check({"--plan", withLimits, "--capture", weaker, "--baseline", before, "--junit",
                 path("j.xml"), "--html", path("r.html")});
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("0080000000001004.regression"), std::string::npos) << run.output;
    const JunitCounts junit = readJunit(path("j.xml"));
    // The comparison adds a suite of its own to the device's. The ports still pass, and the two
    // broken limits together make a single failure.
    EXPECT_EQ(junit.suites, 2);
    EXPECT_EQ(junit.failures, 1);
    EXPECT_EQ(junit.declaredFailures, junit.failures);
    std::ifstream html(path("r.html"));
    const std::string page((std::istreambuf_iterator<char>(html)), {});
    EXPECT_NE(page.find("与基线比较"), std::string::npos);
    // The difference of the medians, -96 less -91, as the page shows it.
    EXPECT_NE(page.find("-5 dB"), std::string::npos);

    // Without limits in the plan, the defaults judge the bad direction only: the weaker run
    // fails against the good one, the good one passes against the weaker.
    const std::string plain = write("plain.yaml", "devices:\n  - eui: \"" + kDevice +
                                                      "\"\n    expect:\n      ports: [2]\n");
    // No frame is missing here, so only the signal differs: the median drops by 20 dB, from -91 to
    // -111.
    const std::string muchWeaker = capture("much-weaker.jsonl", 20, {}, 2, -110);
    run = check({"--plan", plain, "--capture", muchWeaker, "--baseline", before});
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find(".regression"), std::string::npos) << run.output;
    run = check({"--plan", plain, "--capture", before, "--baseline", muchWeaker});
    EXPECT_EQ(run.status, 0) << "an improvement never fails\n" << run.output;

    // The baseline is a readable capture, but all its frames come from a device the plan does not
    // name. With nothing to compare against, the run is refused with 2 instead of passing.
    const std::string other = capture("other.jsonl", 5, {}, 2, -90, "00000000000000FF");
    run = check({"--plan", withLimits, "--capture", same, "--baseline", other});
    EXPECT_EQ(run.status, 2) << run.output;
    EXPECT_NE(run.output.find("中没有计划中终端的帧"), std::string::npos) << run.output;
}

// Live against the simulator through a real broker, recording: the recording judged afterwards
// gives the verdicts the live run gave.
TEST_F(AmbrelCheck, LiveVerdictsAreTheVerdictsOfItsRecording) {
    // One broker serves all three formats, and its port goes into the settings file that the live
    // runs depend on.
    TestBroker broker;
    write("Ambrel.json",
          "{\n\t\"host\": \"127.0.0.1\",\n\t\"port\": " + std::to_string(broker.port()) + "\n}");
    const std::string plan = AMBREL_DEMO "/demo-plan.yaml"; // the plan the demo ships
    // The gateways' own format without a feed file, then each network server's.
    for (const std::string format : {"gateway", "chirpstack", "tts"}) {
        SCOPED_TRACE(format);
        if (format == "gateway") {
            std::remove(path("Ambrel.feed.json").c_str());
        } else {
            write("Ambrel.feed.json", R"({"format": ")" + format + "\"}");
        }
        // The simulator starts before the live run, so it can already be publishing while the
        // program listens for its four seconds.
        testing::ChildProcess simulator(std::vector<std::string>{
            AMBREL_SIMULATOR, "--host", "127.0.0.1", "--port", std::to_string(broker.port()),
            "--devices", "5", "--rate", "40", "--chatty", "1", "--seed", "7", "--format", format});
        const std::string recording = path("run-" + format + ".jsonl");
        const ProgramRun live = check({"--plan", plan, "--duration", "4s", "--record", recording,
                                       "--json", path("live.json"), "--quiet"});
        // The next pass uses the same broker with another format, so this simulator must be gone
        // by then or its frames would mix with the new ones.
        simulator.stop();
        EXPECT_EQ(live.status, 1) << live.output; // the chatty device fails its duty cycle
        // A recording is judged by its lines' topics, whatever the feed file says.
        std::remove(path("Ambrel.feed.json").c_str());
        const ProgramRun replay = check(
            {"--plan", plan, "--capture", recording, "--json", path("replay.json"), "--quiet"});
        EXPECT_EQ(replay.status, 1) << replay.output;
        // The verdicts, without the run's times.
        const auto verdicts = [&](const std::string& file) {
            // Everything before the devices member is cut off, and the time members after it are
            // blanked, since a live run and its replay differ there. What remains is compared as
            // text, so the order of devices and checks has to agree as well.
            std::ifstream in(path(file));
            std::string text((std::istreambuf_iterator<char>(in)), {});
            const std::size_t devices = text.find("\"devices\"");
            EXPECT_NE(devices, std::string::npos) << text;
            return std::regex_replace(text.substr(devices), std::regex(R"("time":"[^"]*")"), "");
        };
        EXPECT_EQ(verdicts("live.json"), verdicts("replay.json"));
        const std::string judged = verdicts("live.json");
        // Starting the next search at this device keeps a failed duty cycle of a device listed
        // earlier from matching.
        const std::size_t chatty = judged.find("\"eui\":\"0080000000001000\"");
        ASSERT_NE(chatty, std::string::npos) << judged;
        EXPECT_NE(
            judged.find("\"key\":\"duty_cycle\",\"title\":\"占空比\",\"state\":\"failed\"", chatty),
            std::string::npos)
            << judged;
        // A second device in the report shows that the comparison above covered more than the
        // chatty one.
        EXPECT_NE(judged.find("\"eui\":\"0080000000001001\""), std::string::npos) << judged;
    }
}

// The demo's codecs decode the simulator's devices: CayenneLPP for the second, the JavaScript
// decoder for the text sensors (warning about their frames of bytes), with values in range.
TEST_F(AmbrelCheck, TheDemoCodecsDecodeTheSimulatedDevices) {
    // The check below names no codec file, so the demo's files are copied into the test's
    // directory under their own names.
    for (const char* name : {"Ambrel.codecs.json", "text-sensor.js"}) {
        std::ifstream in(std::string(AMBREL_DEMO "/") + name);
        write(name, std::string((std::istreambuf_iterator<char>(in)), {}));
    }
    // With --print the simulator needs no broker: its output is saved as it stands and used as a
    // capture.
    const ProgramRun simulated =
        runProgram({AMBREL_SIMULATOR, "--print", "--devices", "5", "--chatty", "1", "--lpp", "1",
                    "--count", "300", "--seed", "3", "--malformed-every", "0"},
                   std::chrono::seconds(30));
    ASSERT_EQ(simulated.status, 0) << simulated.output;
    write("run.jsonl", simulated.output);
    // The first device may have neither errors nor warnings, while the second sets a limit for
    // errors only, as its frames of bytes do cause warnings.
    write("plan.yaml", R"(name: 演示的解码器
devices:
  - eui: "0080000000001001"
    expect:
      decode: {errors: 0, warnings: 0}
      values:
        - {path: temperature_1, range: [-10, 40], max_step: 2}
        - {path: relative_humidity_2, range: [40, 60]}
        - {path: analog_in_3, range: [2.9, 3.7]}
  - eui: "0080000000001002"
    expect:
      decode: {errors: 0}
      values:
        - {path: temperature, range: [18, 26]}
        - {path: humidity, range: [30, 70]}
)");
    const ProgramRun run = check({"--plan", path("plan.yaml"), "--capture", path("run.jsonl"),
                                  "--json", path("out.json"), "--quiet"});
    EXPECT_EQ(run.status, 0) << run.output;
    std::ifstream in(path("out.json"));
    const std::string judged((std::istreambuf_iterator<char>(in)), {});
    // Seven checks: the first device has its decoding and three values, the second its decoding
    // and two values. A no_data of 0 shows that every path was found in the decoded frames, so no
    // range passes for want of values.
    EXPECT_NE(judged.find(R"("counts":{"passed":7,"failed":0,"pending":0,"no_data":0})"),
              std::string::npos)
        << judged;
    EXPECT_NE(judged.find("有警告 "), std::string::npos) << judged; // the text sensors' bytes
}

// A plan's downlink goes out live, encoded by the device's codec; the simulated device answers
// it in its next uplink, and the answer passes the expectation.
TEST_F(AmbrelCheck, LiveRunsSendThePlansDownlinksAndJudgeTheAnswer) {
    TestBroker broker;
    write("Ambrel.json",
          "{\n\t\"host\": \"127.0.0.1\",\n\t\"port\": " + std::to_string(broker.port()) + "\n}");
    // The rules file is built here because it must hold the path of the decoder fixture, which is
    // known only at build time. It is passed with --codecs, unlike the demo's codecs above.
    const std::string codecs =
        write("codecs.json",
              std::string(R"({"rules": [{"device": "", "codec": "javascript", "file": ")") +
                  AMBREL_CODEC_FIXTURES + R"(/interval/interval.js"}]})");
    // The value 300 makes a round trip: the plan gives it as a data object, the codec turns it
    // into bytes for the device, and the answer has to decode to the same report_interval.
    const std::string plan =
        write("plan.yaml", "devices:\n  - eui: \"0080000000001001\"\n    expect:\n"
                           "      downlinks:\n"
                           "        - send: {data: {report_interval: 300}}\n"
                           "          expect: {path: report_interval, equals: 300}\n"
                           "          within: 60s\n"); // slow builds: the answer may come late
    // The simulator must be running during the live run, as it both receives the downlink and
    // sends the uplink that answers it.
    testing::ChildProcess simulator(std::vector<std::string>{
        AMBREL_SIMULATOR, "--host", "127.0.0.1", "--port", std::to_string(broker.port()),
        "--devices", "2", "--rate", "40", "--malformed-every", "0"});
    const ProgramRun live = check({"--plan", plan, "--codecs", codecs, "--duration", "4s", "--json",
                                   path("live.json"), "--quiet"});
    simulator.stop();
    EXPECT_EQ(live.status, 0) << live.output;
    std::ifstream in(path("live.json"));
    const std::string json((std::istreambuf_iterator<char>(in)), {});
    // The key ends in the position in the downlinks list, counted from 0. Looking for the passed
    // state by name proves that the answer was seen, which the exit status alone does not spell
    // out.
    EXPECT_NE(
        json.find(R"("key":"downlinks.0","title":"下行往返 report_interval","state":"passed")"),
        std::string::npos)
        << json;
}

} // namespace
} // namespace ambrel
