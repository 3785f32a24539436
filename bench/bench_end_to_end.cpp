// End to end through a real mosquitto on loopback: mosquitto_pub publishes N uplinks made by the
// gateway simulator as fast as the broker takes them, while Ambrel's client, intake and table (no
// window) and mosquitto_sub -C N receive the same stream. Prints the messages per second of each,
// their ratio and what each lost.
//
//   bench_end_to_end [N]           (N defaults to 200000)
//   bench_end_to_end --ui [N]      the same into the real window (offscreen) at 20,000 uplinks
//                                  per second, measuring how late a 100 ms UI timer gets
#include "app/TeskMainWindow.h"
#include "broker/MqttClient.h"
#include "frames/FrameFeed.h"
#include "support/TestBroker.h"

#include <QApplication>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>

namespace {

using namespace std::chrono_literals;
using ambrel::testing::TestBroker;

constexpr int kLimitMs = 180000;

QProcess* startSimulator(int port, int count, int rate) {
    auto* simulator = new QProcess; // owned by the caller through unique_ptr
    simulator->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    simulator->setStandardOutputFile(QProcess::nullDevice());
    simulator->start(AMBREL_SIMULATOR,
                     {"--port", QString::number(port), "--count", QString::number(count), "--rate",
                      QString::number(rate), "--malformed-every", "0", "--devices", "500"});
    return simulator;
}

bool waitUntil(const std::function<bool()>& done, int limitMs) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < limitMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return done();
}

int endToEnd(int count) {
    TestBroker broker;
    ambrel::TeskModel model;
    ambrel::DeviceFilter filter;
    ambrel::FrameFeed feed(model, filter, nullptr);
    ambrel::ClientOptions options;
    options.serverAddr = "127.0.0.1:" + std::to_string(broker.port());
    ambrel::MqttClient client(options);
    if (!client.connect()) {
        std::fprintf(stderr, "cannot connect\n");
        return 1;
    }
    client.subscribe("/gateway/+/up", 0, [&feed](std::string_view topic, std::string_view body) {
        feed.handleUplink(topic, body);
    });

    QProcess sub;
    sub.setStandardOutputFile(QProcess::nullDevice());
    sub.start("mosquitto_sub", {"-h", "127.0.0.1", "-p", QString::number(broker.port()), "-t",
                                "/gateway/+/up", "-C", QString::number(count)});
    if (!waitUntil([&] { return broker.count("Sending SUBACK") == 2; }, 10000)) {
        std::fprintf(stderr, "subscribers not ready\n");
        return 1;
    }

    // Bodies made beforehand, so that the publisher is as fast as it gets: mosquitto_pub -l.
    QTemporaryDir dir;
    const QString bodies = dir.filePath("uplinks.txt");
    QProcess make;
    make.setStandardOutputFile(bodies);
    make.start(AMBREL_SIMULATOR, {"--print", "--count", QString::number(count), "--malformed-every",
                                  "0", "--devices", "500"});
    make.waitForFinished(120000);

    QElapsedTimer clock;
    clock.start();
    const std::unique_ptr<QProcess> simulator(new QProcess);
    simulator->setStandardInputFile(bodies);
    simulator->start("mosquitto_pub", {"-h", "127.0.0.1", "-p", QString::number(broker.port()),
                                       "-t", "/gateway/a840411d00002000/up", "-l"});
    std::optional<qint64> oursMs;
    std::optional<qint64> subMs;
    waitUntil(
        [&] {
            if (!oursMs && model.RowCount() >= count) {
                oursMs = clock.elapsed();
            }
            if (!subMs && sub.state() == QProcess::NotRunning) {
                subMs = clock.elapsed();
            }
            return oursMs && subMs;
        },
        kLimitMs);
    simulator->waitForFinished(30000);
    // Give stragglers a moment before counting losses.
    waitUntil([&] { return model.RowCount() >= count; }, oursMs ? 0 : 3000);
    const qint64 ours = oursMs.value_or(clock.elapsed());
    const qint64 theirs = subMs.value_or(clock.elapsed());
    const double oursRate = count * 1000.0 / static_cast<double>(ours);
    const double subRate = count * 1000.0 / static_cast<double>(theirs);
    std::printf("uplinks published:            %d\n", count);
    std::printf("Ambrel (client+intake+model): %.0f msg/s, %lld ms, lost %d\n", oursRate,
                static_cast<long long>(ours), count - model.RowCount());
    std::printf("mosquitto_sub -C N:           %.0f msg/s, %lld ms, %s\n", subRate,
                static_cast<long long>(theirs), subMs ? "got all" : "did not get all");
    std::printf("ratio Ambrel / mosquitto_sub: %.3f\n", oursRate / subRate);
    return model.RowCount() == count ? 0 : 1;
}

int uiResponsiveness(int count) {
    TestBroker broker;
    ambrel::TeskMainWindow window({1920, 1080}, ambrel::PasswordStore("Ambrel-bench"));
    window.show();
    window.setDefaults();
    window.findChild<QLineEdit*>("host")->setText("127.0.0.1");
    window.findChild<QDoubleSpinBox*>("port")->setValue(broker.port());
    window.Connect();
    if (!waitUntil([&] { return broker.count("Sending SUBACK") == 1; }, 10000)) {
        std::fprintf(stderr, "window did not subscribe\n");
        return 1;
    }
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 worst = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        worst = std::max(worst, now - last - 100);
        last = now;
    });
    clock.start();
    tick.start(100);
    const std::unique_ptr<QProcess> simulator(startSimulator(broker.port(), count, 20000));
    waitUntil([&] { return window.model()->RowCount() >= count; }, kLimitMs);
    simulator->waitForFinished(30000);
    const qint64 elapsed = clock.elapsed();
    std::printf("uplinks at 20,000/s into the window: %d in %lld ms, rows %d\n", count,
                static_cast<long long>(elapsed), window.model()->RowCount());
    std::printf("worst lateness of a 100 ms UI timer: %lld ms\n", static_cast<long long>(worst));
    return window.model()->RowCount() == count ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    const bool ui = argc > 1 && std::string_view(argv[1]) == "--ui";
    const int count = argc > (ui ? 2 : 1) ? std::atoi(argv[ui ? 2 : 1]) : 200000;
    if (ui) {
        qputenv("QT_QPA_PLATFORM",
                qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
        QApplication app(argc, argv);
        return uiResponsiveness(count);
    }
    QCoreApplication app(argc, argv);
    return endToEnd(count);
}
