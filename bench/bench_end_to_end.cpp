// End to end through a real mosquitto on loopback with its default limits: bench_publisher
// publishes N uplinks as fast as the socket takes them while the receivers, each a process of
// its own, take the same stream: a bare libmosquitto counter (the floor) and Ambrel
// (bench_receiver: its intake alone, or the real window), with mosquitto_sub when asked. Each
// receiver reports what it received and the CPU time it spent per message; the ratio of
// Ambrel's to the counter's is taken within each run. Several runs give min / median / max.
//
//   bench_end_to_end [--window|--window-stats|--check] [--xcb] [--a11y] [--codec] [--record]
//                    [--hog] [--sub] [--rate F] [--new-devices] [--devices D] [--runs R] [N]
//     --window   Ambrel is the real window (offscreen) rather than its intake alone
//     --window-stats  the window with its link statistics window open
//     --check    the receiver is `ambrel-check` judging a plan of every expectation live, ended
//                by SIGINT once the counter has its messages (its CPU and peak memory from
//                its exit, what it received from its JSON report)
//     --xcb      the window on a real X server (Xvfb) rather than offscreen
//     --a11y     the accessibility bridge on (an AT-SPI bus, as with a screen reader or a GUI
//                test tool); implies --xcb
//     --codec    a CayenneLPP codec for every device
//     --plan     a test plan of every expectation over every device heard
//     --record   Ambrel also records every message to a capture file
//     --hog      a busy loop per core runs beside, as a build would
//     --sub      mosquitto_sub subscribes too (by default only the counter and Ambrel do)
//     --rate F   F uplinks per second rather than as fast as the broker takes them
//     --new-devices  every uplink from a device not heard before
//     --devices D    uplinks of D devices in turn (500 unless told)
//     N          uplinks per run (default 1,000,000); R runs (default 3)
#include "bench/BenchPlan.h"
#include "core/Cores.h"
#include "core/Files.h"
#include "support/ChildProcess.h"
#include "support/TestBroker.h"

#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using ambrel::testing::ChildProcess;
using namespace std::chrono_literals;

using Report = std::map<std::string, double>;

Report readReport(const std::string& path) {
    Report report;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const auto equals = line.find('=');
        if (equals != std::string::npos) {
            report[line.substr(0, equals)] = std::atof(line.c_str() + equals + 1);
        }
    }
    return report;
}

// What a child process has written so far; nothing before it has written anything.
std::string readAll(const std::string& path) {
    auto text = ambrel::readRegularFile(path, std::size_t{1} << 30);
    return text ? std::move(text).value() : std::string();
}

long countLines(const std::string& path) {
    const std::string text = readAll(path);
    return static_cast<long>(std::count(text.begin(), text.end(), '\n'));
}

// A mosquitto with its default limits, logging subscriptions so that we know when the
// receivers are ready.
class Broker {
public:
    Broker() : m_port(ambrel::testing::freePort()) {
        const std::string config = m_dir.filePath("mosquitto.conf").toStdString();
        std::ofstream(config) << "listener " << m_port
                              << " 127.0.0.1\nallow_anonymous true\npersistence false\n"
                                 "user root\nlog_dest stderr\nlog_type error\nlog_type warning\n"
                                 "log_type subscribe\n";
        m_process = std::make_unique<ChildProcess>(
            std::vector<std::string>{"mosquitto", "-c", config}, log());
        ambrel::testing::waitForListener(m_port);
    }
    int port() const { return m_port; }
    std::string log() const { return m_dir.filePath("mosquitto.log").toStdString(); }
    bool waitForSubscribers(int count) const {
        for (int i = 0; i < 1000; ++i) {
            const std::string text = readAll(log());
            long found = 0;
            for (auto at = text.find("/gateway/+/up"); at != std::string::npos;
                 at = text.find("/gateway/+/up", at + 1)) {
                ++found;
            }
            if (found >= count) {
                return true;
            }
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

private:
    QTemporaryDir m_dir;
    int m_port;
    std::unique_ptr<ChildProcess> m_process;
};

struct RunFigures {
    double counterUs = 0; // CPU per message
    double oursUs = 0;
    double uiUs = 0;
    double networkUs = 0;
    double lostCounter = 0;
    double lostOurs = 0;
    double lostSub = 0;
    double latenessMs = 0;
    double peakRssRatio = 0; // peak resident memory over the bytes of the bodies received
};

struct Options {
    std::string mode = "--intake";
    bool xcb = false;
    bool accessibility = false;
    bool codec = false;
    bool plan = false;
    bool record = false;
    bool hog = false;
    bool sub = false;
    bool newDevices = false;
    int devices = 0; // the publisher's own number unless told
    long rate = 0;
};

// An X server for the run, when the window is to have a real one.
class VirtualDisplay {
public:
    VirtualDisplay() : m_number(":" + std::to_string(150 + ::getpid() % 100)) {
        m_process = std::make_unique<ChildProcess>(
            std::vector<std::string>{"Xvfb", m_number, "-screen", "0", "1920x1080x24"});
        for (int i = 0;
             i < 100 && !std::filesystem::exists("/tmp/.X11-unix/X" + m_number.substr(1)); ++i) {
            std::this_thread::sleep_for(50ms);
        }
    }
    const std::string& name() const { return m_number; }

private:
    std::string m_number;
    std::unique_ptr<ChildProcess> m_process;
};

RunFigures runOnce(long count, const Options& options) {
    const std::string& mode = options.mode;
    const bool record = options.record;
    const bool hog = options.hog;
    const long rate = options.rate;
    const bool window = mode != "--intake";
    Broker broker;
    std::unique_ptr<VirtualDisplay> display;
    if (options.xcb) {
        display = std::make_unique<VirtualDisplay>();
    }
    QTemporaryDir dir;
    const auto file = [&dir](const char* name) { return dir.filePath(name).toStdString(); };
    const std::string port = std::to_string(broker.port());
    const std::string n = std::to_string(count);

    ChildProcess counter({AMBREL_BENCH_DIR "/bench_counter", port, n}, file("counter.txt"));
    const bool check = mode == "--check";
    std::vector<std::string> command{"env"};
    if (display) {
        command.insert(command.end(), {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + display->name()});
    }
    if (check) {
        std::ofstream(file("Ambrel.json"))
            << "{\n\t\"host\": \"127.0.0.1\",\n\t\"port\": " << port << "\n}";
        // `env` runs it in its own place: its usage is ambrel-check's, a signal reaches it.
        command.insert(command.end(),
                       {AMBREL_CHECK, "--plan", file("bench-plan.yaml"), "--duration", "1h",
                        "--json", file("check.json"), "--quiet"});
    } else {
        command.insert(command.end(), {AMBREL_BENCH_DIR "/bench_receiver", mode, port, n});
    }
    if (options.codec) {
        std::ofstream(file("Ambrel.codecs.json")) << R"({"rules":[{"codec":"cayennelpp"}]})";
    }
    if (options.plan || check) {
        std::ofstream(file("bench-plan.yaml")) << kBenchPlan;
    }
    if (record) {
        command.push_back(file("capture.jsonl"));
    }
    std::vector<std::string> receiver = command;
    if (options.accessibility) {
        // A session bus of its own with an AT-SPI bus, and a client listening to every event
        // on it (as a screen reader or a GUI test tool) before the window starts.
        std::string line = "/usr/bin/python3 " AMBREL_BENCH_SOURCE_DIR "/a11y_listener.py & "
                           "listener=$!; sleep 2; QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1";
        for (const std::string& part : command) {
            line += " '" + part + "'";
        }
        line += "; kill $listener"; // a plain sh knows no jobs: %1 would leave it running
        receiver = {"dbus-run-session", "--", "sh", "-c", line};
    }
    ChildProcess ours(receiver, file("ours.txt"), dir.path().toStdString());
    std::unique_ptr<ChildProcess> sub;
    if (options.sub) {
        sub = std::make_unique<ChildProcess>(
            std::vector<std::string>{"stdbuf", "-oL", "mosquitto_sub", "-p", port, "-t",
                                     "/gateway/+/up", "-C", n},
            file("sub.txt"));
    }
    if (!broker.waitForSubscribers(options.sub ? 3 : 2)) {
        std::fprintf(stderr, "the receivers did not subscribe\n");
        return {};
    }
    std::vector<std::unique_ptr<ChildProcess>> hogs;
    for (unsigned i = 0; hog && i < ambrel::availableCores(); ++i) { // the cores it may use
        hogs.push_back(std::make_unique<ChildProcess>(
            std::vector<std::string>{"sh", "-c", "while :; do :; done"}));
    }
    std::vector<std::string> publish{AMBREL_BENCH_DIR "/bench_publisher", port, n};
    if (rate > 0) {
        publish.push_back(std::to_string(rate));
    }
    if (options.devices > 0) {
        publish.push_back("--devices");
        publish.push_back(std::to_string(options.devices));
    }
    if (options.newDevices) {
        publish.push_back("--new-devices");
    }
    ChildProcess publisher(publish, file("publisher.txt"));
    publisher.wait(10min);
    counter.wait(2min);
    if (check) {
        // Ended as a user ends a live run: it writes its report of what it received and exits.
        std::this_thread::sleep_for(1s);
        ours.signal(SIGINT);
    }
    ours.wait(2min);
    if (sub) {
        sub->wait(6s);
        sub->stop();
    }
    hogs.clear();

    const Report c = readReport(file("counter.txt"));
    Report o = readReport(file("ours.txt"));
    if (check) {
        const auto seconds = [](const timeval& t) {
            return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
        };
        o["cpu_us"] = (seconds(ours.usage().ru_utime) + seconds(ours.usage().ru_stime)) * 1e6;
        o["peak_rss_kb"] = static_cast<double>(ours.usage().ru_maxrss);
        const std::string json = readAll(file("check.json"));
        const auto frames = json.find("\"frames\":");
        o["received"] = frames == std::string::npos ? 0 : std::atof(json.c_str() + frames + 9);
        o["measured"] = o["received"];
        o["ui_us"] = 0; // one process without a window: its threads are not told apart
        o["network_us"] = 0;
    }
    const Report p = readReport(file("publisher.txt"));
    RunFigures figures;
    figures.counterUs =
        c.count("measured") && c.at("measured") > 0 ? c.at("cpu_us") / c.at("measured") : 0;
    figures.oursUs =
        o.count("measured") && o.at("measured") > 0 ? o.at("cpu_us") / o.at("measured") : 0;
    figures.uiUs = o.count("measured") ? o.at("ui_us") / o.at("measured") : 0;
    figures.networkUs = o.count("measured") ? o.at("network_us") / o.at("measured") : 0;
    figures.lostCounter = static_cast<double>(count) - (c.count("received") ? c.at("received") : 0);
    figures.lostOurs = static_cast<double>(count) - (o.count("received") ? o.at("received") : 0);
    figures.lostSub = sub ? static_cast<double>(count - countLines(file("sub.txt"))) : 0;
    figures.latenessMs = o.count("lateness_ms") ? o.at("lateness_ms") : 0;
    if (p.count("body_bytes") && p.at("body_bytes") > 0 && o.count("peak_rss_kb")) {
        figures.peakRssRatio = o.at("peak_rss_kb") * 1024 / p.at("body_bytes");
    }
    std::printf("  %.0f msg/s | counter %.2f µs/msg, lost %.0f | Ambrel %.2f µs/msg (UI %.2f, "
                "network %.2f), "
                "lost %.0f, ratio %.2f",
                c.count("seconds") && c.at("seconds") > 0 ? c.at("received") / c.at("seconds") : 0,
                figures.counterUs, figures.lostCounter, figures.oursUs, figures.uiUs,
                figures.networkUs, figures.lostOurs,
                figures.counterUs > 0 ? figures.oursUs / figures.counterUs : 0);
    if (sub) {
        std::printf(" | mosquitto_sub lost %.0f", figures.lostSub);
    }
    if (window && !check) {
        std::printf(" | timer lateness %.0f ms", figures.latenessMs);
    }
    std::printf(" | peak RSS %.2f× bodies\n", figures.peakRssRatio);
    std::fflush(stdout);
    return figures;
}

void summary(const char* what, std::vector<double> values) {
    std::sort(values.begin(), values.end());
    std::printf("%-44s min %.2f  median %.2f  max %.2f\n", what, values.front(),
                values[values.size() / 2], values.back());
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    int runs = 3;
    long count = 1000000;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--window" || arg == "--window-stats" || arg == "--check") {
            options.mode = arg;
        } else if (arg == "--record") {
            options.record = true;
        } else if (arg == "--hog") {
            options.hog = true;
        } else if (arg == "--xcb") {
            options.xcb = true;
        } else if (arg == "--a11y") {
            options.accessibility = true;
            options.xcb = true;
        } else if (arg == "--codec") {
            options.codec = true;
        } else if (arg == "--plan") {
            options.plan = true;
        } else if (arg == "--sub") {
            options.sub = true;
        } else if (arg == "--new-devices") {
            options.newDevices = true;
        } else if (arg == "--devices" && i + 1 < argc) {
            options.devices = std::atoi(argv[++i]);
        } else if (arg == "--rate" && i + 1 < argc) {
            options.rate = std::atol(argv[++i]);
        } else if (arg == "--runs" && i + 1 < argc) {
            runs = std::atoi(argv[++i]);
        } else {
            count = std::atol(argv[i]);
        }
    }
    const std::string& mode = options.mode;
    std::printf("%ld uplinks per run at %s, %d runs, Ambrel as its %s%s\n", count,
                options.rate > 0 ? (std::to_string(options.rate) + " per second").c_str()
                                 : "full speed",
                runs,
                mode == "--intake"   ? "intake alone"
                : mode == "--window" ? "window"
                : mode == "--check"  ? "ambrel-check judging a plan of every expectation"
                                     : "window with the link statistics open",
                (std::string(options.xcb                                 ? " on Xvfb"
                             : (mode == "--intake" || mode == "--check") ? ""
                                                                         : " offscreen") +
                 (options.accessibility ? ", the accessibility bridge on" : "") +
                 (options.codec ? ", a CayenneLPP codec for every device" : "") +
                 (options.plan ? ", a test plan of every expectation" : "") +
                 (options.record ? ", recording to a capture file" : "") +
                 (options.hog ? ", a busy loop per core beside" : "") +
                 (options.newDevices ? ", every uplink from a new device" : "") +
                 (options.devices > 0 ? ", " + std::to_string(options.devices) + " devices"
                                      : std::string()) +
                 (options.sub ? ", mosquitto_sub beside" : ", the counter its only other receiver"))
                    .c_str());
    std::vector<RunFigures> all;
    for (int run = 0; run < runs; ++run) {
        all.push_back(runOnce(count, options));
    }
    const auto pick = [&all](auto field) {
        std::vector<double> values;
        for (const RunFigures& f : all) {
            values.push_back(field(f));
        }
        return values;
    };
    summary("bare counter, CPU µs per message", pick([](auto& f) { return f.counterUs; }));
    summary("Ambrel, CPU µs per message", pick([](auto& f) { return f.oursUs; }));
    summary("ratio Ambrel / counter",
            pick([](auto& f) { return f.counterUs > 0 ? f.oursUs / f.counterUs : 0; }));
    summary("Ambrel network thread µs per message", pick([](auto& f) { return f.networkUs; }));
    summary("ratio network thread / counter",
            pick([](auto& f) { return f.counterUs > 0 ? f.networkUs / f.counterUs : 0; }));
    summary("Ambrel UI thread µs per message", pick([](auto& f) { return f.uiUs; }));
    summary("lost by the counter", pick([](auto& f) { return f.lostCounter; }));
    summary("lost by Ambrel", pick([](auto& f) { return f.lostOurs; }));
    if (options.sub) {
        summary("lost by mosquitto_sub", pick([](auto& f) { return f.lostSub; }));
    }
    if (mode != "--intake" && mode != "--check") {
        summary("worst lateness of a 100 ms UI timer, ms",
                pick([](auto& f) { return f.latenessMs; }));
    }
    summary("peak resident memory / body bytes", pick([](auto& f) { return f.peakRssRatio; }));
    return 0;
}
