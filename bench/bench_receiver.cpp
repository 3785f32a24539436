// Ambrel as a receiver, for bench_end_to_end: either its intake alone (client, feed, table
// model; no view) or the real window, offscreen. Ends when it has N uplinks or when none came
// for five seconds, and prints what it received and its CPU time from the first message on:
// the whole process, the UI thread and the network thread; in window mode also how late a
// 100 ms UI timer got.
//
//   bench_receiver --intake <port> <count> [capture-file]
//   bench_receiver --window <port> <count> [capture-file]
//   bench_receiver --window-stats <port> <count> [capture-file]
// With a capture file, every message is also recorded to it, as 文件 → 记录到文件… does;
// --window-stats keeps the link statistics window open.
#include "AwaitFuture.h"
#include "app/TeskMainWindow.h"
#include "app/capture/CaptureController.h"
#include "app/plans/PlanController.h"
#include "app/statistics/StatisticsController.h"
#include "bench/ProcessCpu.h"
#include "live/BrokerConnection.h"

#include <QApplication>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

using ambrel::bench::processCpuMicros;
using ambrel::bench::threadCpuMicros;

// Watches the feed's count from the UI thread: takes the CPU figures when the first message
// is in; once all are in or the stream has been quiet for five seconds, waits for the workers
// to finish what they were handed (the statistics and a plan may fold in a backlog: its CPU is
// the stream's too), then quits.
class Run {
public:
    Run(const ambrel::FrameFeed& feed, const ambrel::TeskModel& model, long expected)
        : m_feed(feed), m_model(model), m_expected(expected) {
        QObject::connect(&m_check, &QTimer::timeout, [this] { check(); });
        m_check.start(5);
        QObject::connect(&m_tick, &QTimer::timeout, [this] {
            const qint64 now = m_clock.elapsed();
            m_worstLateness = std::max(m_worstLateness, now - m_lastTick - 100);
            m_lastTick = now;
        });
        m_tick.setTimerType(Qt::PreciseTimer);
    }

    void report() const {
        const double cpu = processCpuMicros() - m_cpuAtFirst;
        const auto threads = threadCpuMicros();
        const int ui = static_cast<int>(getpid());
        double uiCpu = 0;
        double networkCpu = 0;
        for (const auto& [tid, micros] : threads) {
            const double before = m_threadsAtFirst.count(tid) ? m_threadsAtFirst.at(tid) : 0;
            if (tid == ui) {
                uiCpu = micros - before;
            } else {
                networkCpu = std::max(networkCpu, micros - before); // the busiest other one
            }
        }
        std::printf("received=%llu\nrows=%d\nmeasured=%llu\ncpu_us=%.0f\nui_us=%.0f\n"
                    "network_us=%.0f\nlateness_ms=%lld\npeak_rss_kb=%ld\n",
                    static_cast<unsigned long long>(m_received), m_model.RowCount(),
                    static_cast<unsigned long long>(m_received - m_receivedAtFirst), cpu, uiCpu,
                    networkCpu, static_cast<long long>(m_worstLateness),
                    ambrel::bench::statusKb("VmHWM"));
    }

private:
    void check() {
        m_received = m_feed.counts().received;
        if (m_receivedAtFirst == 0 && m_received > 0) {
            m_cpuAtFirst = processCpuMicros();
            m_threadsAtFirst = threadCpuMicros();
            m_receivedAtFirst = m_received;
            m_clock.start();
            m_tick.start(100);
            m_check.start(100);
        }
        if (m_received > 0 && m_received != m_lastReceived) {
            m_lastReceived = m_received;
            m_quietSince = m_clock.elapsed();
        }
        const bool all = static_cast<long>(m_received) >= m_expected &&
                         m_model.RowCount() + m_model.heldCount() >= m_expected;
        const bool quiet = m_received > 0 && m_clock.elapsed() - m_quietSince > 5000;
        if (m_settlingSince == 0 && (all || quiet)) {
            m_settlingSince = std::max<qint64>(m_clock.elapsed(), 1);
            m_settlingCpu = processCpuMicros();
            m_check.start(250);
            return;
        }
        if (m_settlingSince != 0) {
            const double cpu = processCpuMicros();
            // Idle: less than 4 % of a core over the last quarter of a second.
            const bool idle = cpu - m_settlingCpu < 10'000;
            m_settlingCpu = cpu;
            if (idle || m_clock.elapsed() - m_settlingSince > 120'000) {
                m_check.stop();
                m_tick.stop();
                QCoreApplication::quit();
            }
        }
    }

    const ambrel::FrameFeed& m_feed;
    const ambrel::TeskModel& m_model;
    const long m_expected;
    QTimer m_check;
    QTimer m_tick;
    QElapsedTimer m_clock;
    qint64 m_lastTick = 0;
    qint64 m_worstLateness = 0;
    qint64 m_quietSince = 0;
    std::uint64_t m_received = 0;
    std::uint64_t m_lastReceived = 0;
    std::uint64_t m_receivedAtFirst = 0;
    double m_cpuAtFirst = 0;
    std::map<int, double> m_threadsAtFirst;
    qint64 m_settlingSince = 0; // when everything was in; 0 before
    double m_settlingCpu = 0;
};

bool record(ambrel::FrameFeed& feed, const std::string& capture) {
    if (capture.empty()) {
        return true;
    }
    auto recorder = ambrel::CaptureRecorder::open(capture);
    if (!recorder) {
        std::fprintf(stderr, "%s\n", recorder.error().message.c_str());
        return false;
    }
    feed.setRecorder(std::move(recorder).value()); // flushed on the way out, within its bound
    return true;
}

int intake(int port, long expected, const std::string& capture) {
    ambrel::TeskModel model;
    ambrel::BrokerConnection connection(model, stdout);
    ambrel::ClientOptions options;
    options.serverAddr = "127.0.0.1:" + std::to_string(port);
    QObject::connect(&connection, &ambrel::BrokerConnection::failed, [](const QString& text) {
        std::fprintf(stderr, "cannot connect: %s\n", qPrintable(text));
        QCoreApplication::exit(1);
    });
    connection.open(options);
    if (!record(connection.feed(), capture)) {
        return 1;
    }
    const Run run(connection.feed(), model, expected);
    if (QCoreApplication::exec() != 0) {
        return 1;
    }
    connection.feed().flush();
    run.report();
    return 0;
}

int window(int port, long expected, const std::string& capture, bool statistics) {
    ambrel::TeskMainWindow window({1920, 1080},
                                  std::make_shared<const ambrel::PasswordStore>("Ambrel-bench"));
    window.show();
    window.setDefaults();
    // The working directory may hold codec rules (Ambrel.codecs.json), never settings.
    window.Load(std::filesystem::current_path().string());
    window.findChild<QLineEdit*>("host")->setText("127.0.0.1");
    window.findChild<QDoubleSpinBox*>("port")->setValue(port);
    window.Connect();
    // A test plan in the working directory runs on every frame, as 工具 → 测试计划… would.
    if (std::filesystem::exists("bench-plan.yaml")) {
        if (!ambrel::bench::awaitResult(
                window.plans()->openPlan(QStringLiteral("bench-plan.yaml")))) {
            return 1;
        }
        window.plans()->start();
    }
    if (!record(*window.feed(), capture)) {
        return 1;
    }
    if (statistics) {
        window.statistics()->showWindow();
    }
    const Run run(*window.feed(), *window.model(), expected);
    QApplication::exec();
    window.feed()->flush();
    run.report();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr,
                     "usage: bench_receiver --intake|--window <port> <count> [capture-file]\n");
        return 2;
    }
    const std::string mode = argv[1];
    const int port = std::atoi(argv[2]);
    const long count = std::atol(argv[3]);
    const std::string capture = argc == 5 ? argv[4] : "";
    if (mode == "--window" || mode == "--window-stats") {
        // Offscreen unless told otherwise: a run on a real X server gives one.
        if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
        QApplication app(argc, argv);
        return window(port, count, capture, mode == "--window-stats");
    }
    QCoreApplication app(argc, argv);
    return intake(port, count, capture);
}
