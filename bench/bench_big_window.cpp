// A big table in the real window (offscreen): writes a file of N generated uplink bodies, then
// in each run opens it through 文件 → 打开记录… and reports
//   - the open rate, and its time against `cat` reading the same file; the CPU it took, in
//     all and on the UI thread;
//   - the peak resident memory of the run against the bytes of the bodies;
//   - a sort by RSSI with the repaint after it;
//   - a jump to the last row with its repaint;
//   - 复制原始数据 and 查看原始数据 of every row;
//   - the statistics window opening on the devices, sorting them by a figure and by their EUIs,
//     and refreshing for three seconds, with the resident memory it adds;
//   - the failure log open while a file of undecodable lines is read;
//   - 清空数据, and the resident memory a second after it against what it was before the file.
// For each step, how late a 100 ms timer on the UI thread fell meanwhile (what a user feels of
// it). Several runs give min / median / max.
//
//   bench_big_window [--plan] [--devices D] [--runs R] [N]   (default 3 runs of 10,000,000 rows
//                                                             of 97 devices)
//     --plan   a test plan of every expectation over every device runs while the file opens
#include "AwaitFuture.h"
#include "UplinkSamples.h"
#include "app/TeskMainWindow.h"
#include "app/capture/CaptureController.h"
#include "app/live/LiveViewController.h"
#include "app/plans/PlanController.h"
#include "app/rows/RowActionsController.h"
#include "app/statistics/LinkStatisticsWindow.h"
#include "app/statistics/LinkTableModel.h"
#include "app/statistics/StatisticsController.h"
#include "bench/BenchPlan.h"
#include "bench/ProcessCpu.h"
#include "bench/ShellTime.h"
#include "frames/TeskModel.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <time.h>
#include <vector>

namespace {

using ambrel::bench::processCpuMicros;
using ambrel::bench::secondsOf;
using ambrel::bench::statusKb;

double uiThreadCpuMicros() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

// Writes `count` bodies of `devices` devices, one per line; returns the bytes of the bodies.
std::size_t writeBodies(const std::string& path, int count, int devices) {
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) {
        return 0;
    }
    std::size_t bytes = 0;
    for (int i = 0; i < count; ++i) {
        const std::string body = ambrel::bench::uplinkSample(i, devices);
        bytes += body.size();
        std::fputs(body.c_str(), file);
        std::fputc('\n', file);
    }
    std::fclose(file);
    return bytes;
}

// Peak resident memory counts from here on (Linux: 5 > clear_refs resets VmHWM).
void resetPeak() {
    if (std::FILE* refs = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", refs);
        std::fclose(refs);
    }
}

// Runs the event loop until `done` holds, looking every 20 ms; false after `limit`.
template <typename Done> bool waitUntil(Done done, std::chrono::seconds limit) {
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        if (done() || clock.elapsed() > std::chrono::milliseconds(limit).count()) {
            loop.quit();
        }
    });
    look.start(20);
    loop.exec();
    return done();
}

template <typename Work> double millisecondsOf(Work work) {
    QElapsedTimer clock;
    clock.start();
    work();
    return static_cast<double>(clock.nsecsElapsed()) / 1e6;
}

using Figures = std::map<std::string, double>;

// Runs `start`, then the event loop until `done` holds: the time that took, and how late a 100 ms
// timer on the UI thread fell meanwhile (what a user feels of it), as `<name>_ms` and
// `<name>_ui_late_ms`. A modal box that opens meanwhile is closed after a second.
template <typename Start, typename Done>
void lateness(Figures& figures, const std::string& name, Start start, Done done) {
    constexpr qint64 kTick = 100;
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    qint64 worstLate = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        worstLate = std::max(worstLate, now - last - kTick);
        last = now;
        if (QWidget* box = QApplication::activeModalWidget(); box != nullptr) {
            QTimer::singleShot(1000, box, &QWidget::close);
        }
    });
    tick.start(kTick);
    start();
    waitUntil(done, std::chrono::seconds(600));
    figures[name + "_ms"] = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    worstLate = std::max(worstLate, clock.elapsed() - last - kTick);
    figures[name + "_ui_late_ms"] = static_cast<double>(std::max<qint64>(worstLate, 0));
}

// A second of rest: how late the timer falls with nothing asked of the window.
void rest(Figures& figures, const std::string& name) {
    QElapsedTimer clock;
    clock.start();
    lateness(
        figures, name, [] {}, [&] { return clock.elapsed() >= 1000; });
}

// A sort asked for as a click on the header asks, until the new order is painted.
void sortFigures(Figures& figures, const std::string& name, QTableView& table,
                 ambrel::TeskModel& model, int column, Qt::SortOrder order) {
    lateness(
        figures, name, [&] { table.sortByColumn(column, order); },
        [&] { return !model.isSorting(); });
    table.viewport()->repaint();
}

// The raw data of every row, copied and shown.
void rawDataFigures(Figures& figures, ambrel::TeskMainWindow& window, QTableView& table) {
    table.selectAll();
    ambrel::RowActionsController& actions = *window.rowActions();
    lateness(
        figures, "copy_raw_all", [&] { window.tv_ItemCopy(); },
        [&] { return !actions.isBusy() && QApplication::activeModalWidget() == nullptr; });
    QGuiApplication::clipboard()->clear(); // what it holds is not the table's
    lateness(
        figures, "view_raw_all", [&] { window.tv_ItemActivated(); },
        [&] { return !actions.isBusy() && QApplication::activeModalWidget() == nullptr; });
    table.clearSelection();
}

// The statistics window over the file's devices: opening until its first page is shown,
// sorting its devices by frames and by EUI until the new order is shown, three seconds of
// refreshes; the resident memory with it open against before.
void statisticsFigures(Figures& figures, ambrel::TeskMainWindow& window) {
    const long before = statusKb("VmRSS");
    ambrel::StatisticsController& statistics = *window.statistics();
    const auto devices = [&]() -> ambrel::LinkTableModel* {
        ambrel::LinkStatisticsWindow* shown = statistics.window();
        auto* view = shown != nullptr ? shown->findChild<QTableView*>("deviceLinks") : nullptr;
        return view != nullptr ? static_cast<ambrel::LinkTableModel*>(view->model()) : nullptr;
    };
    lateness(
        figures, "stats_open", [&] { statistics.showWindow(); },
        [&] { return devices() != nullptr && devices()->rowCount() > 0; });
    auto* view = statistics.window()->findChild<QTableView*>("deviceLinks");
    const auto sortBy = [&](const char* name, const char* title, Qt::SortOrder order) {
        const std::uint64_t shown = devices()->page().order;
        lateness(
            figures, name, [&] { view->sortByColumn(devices()->columnOf(title), order); },
            [&] { return devices()->page().order != shown; });
    };
    sortBy("stats_sort_frames", "帧数", Qt::DescendingOrder);
    sortBy("stats_sort_eui", "终端EUI", Qt::AscendingOrder);
    QElapsedTimer clock;
    clock.start();
    lateness(
        figures, "stats_refresh", [] {}, [&] { return clock.elapsed() >= 3000; });
    figures["stats_devices"] = devices()->rowCount();
    figures["stats_rss_to_without"] =
        static_cast<double>(statusKb("VmRSS")) / static_cast<double>(before);
    statistics.window()->close();
}

// The failure log open while a file of undecodable lines is read into the table.
void failureFloodFigures(Figures& figures, ambrel::TeskMainWindow& window,
                         const std::string& failures) {
    window.liveView()->showFailureLog();
    window.capture()->setOpenFilePicker(
        [&](QWidget*, const QString&, const QString&) { return QString::fromStdString(failures); });
    lateness(
        figures, "failure_flood", [&] { window.capture()->openCapture(); },
        [&] { return !window.capture()->isBusy(); });
}

Figures oneRun(ambrel::TeskMainWindow& window, QTableView& table, const std::string& path,
               const std::string& failures, int rows, std::size_t bodyBytes) {
    Figures figures;
    const double catSeconds = secondsOf("cat '" + path + "' > /dev/null");
    const long residentBefore = statusKb("VmRSS");
    resetPeak();
    const double cpuBefore = processCpuMicros();
    const double uiBefore = uiThreadCpuMicros();
    QElapsedTimer clock;
    clock.start();
    window.capture()->setOpenFilePicker(
        [&](QWidget*, const QString&, const QString&) { return QString::fromStdString(path); });
    window.capture()->openCapture();
    const bool whole =
        waitUntil([&] { return !window.capture()->isBusy() && window.model()->RowCount() >= rows; },
                  std::chrono::seconds(600));
    const double openSeconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    if (!whole) {
        std::fprintf(stderr, "only %d of %d rows after 600 s\n", window.model()->RowCount(), rows);
    }
    figures["open_s"] = openSeconds;
    figures["open_mlines_per_s"] = rows / openSeconds / 1e6;
    figures["open_to_cat"] = openSeconds / catSeconds;
    figures["open_cpu_us_per_line"] = (processCpuMicros() - cpuBefore) / rows;
    figures["open_ui_cpu_us_per_line"] = (uiThreadCpuMicros() - uiBefore) / rows;
    const double peak = static_cast<double>(statusKb("VmHWM")) * 1024;
    figures["peak_rss_mb"] = peak / 1048576;
    figures["peak_to_bodies"] = peak / static_cast<double>(bodyBytes);

    ambrel::TeskModel& model = *window.model();
    // What the UI thread is late by in the second after the file is in (the statistics' copy,
    // the first paint), apart from the sorts'.
    rest(figures, "settle");
    sortFigures(figures, "sort_rssi", table, model, ambrel::TeskModel::RssiColumn,
                Qt::DescendingOrder);
    sortFigures(figures, "sort_deveui", table, model, ambrel::TeskModel::DevEuiColumn,
                Qt::AscendingOrder);
    figures["jump_to_end_ms"] = millisecondsOf([&] {
        table.scrollToBottom();
        table.viewport()->repaint();
    });
    sortFigures(figures, "sort_index", table, model, ambrel::TeskModel::IndexColumn,
                Qt::AscendingOrder);
    rawDataFigures(figures, window, table);
    statisticsFigures(figures, window);
    failureFloodFigures(figures, window, failures);
    figures["clean_ms"] = millisecondsOf([&] {
        window.Clean();
        table.viewport()->repaint();
    });
    // The workers let go of their share as they get to it: a second, then the resident set.
    waitUntil([] { return false; }, std::chrono::seconds(1));
    const long residentAfter = statusKb("VmRSS");
    figures["rss_before_mb"] = static_cast<double>(residentBefore) / 1024;
    figures["rss_after_clean_mb"] = static_cast<double>(residentAfter) / 1024;
    // A million devices' statistics take their worker a second or two to give back.
    waitUntil([] { return false; }, std::chrono::seconds(2));
    figures["rss_3s_after_clean_mb"] = static_cast<double>(statusKb("VmRSS")) / 1024;
    figures["rss_after_clean_to_before"] =
        static_cast<double>(residentAfter) / static_cast<double>(residentBefore);
    return figures;
}

} // namespace

int main(int argc, char** argv) {
    int runs = 3;
    int rows = 10'000'000;
    int devices = 97;
    bool plan = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--plan") {
            plan = true;
        } else if (arg == "--devices" && i + 1 < argc) {
            devices = std::atoi(argv[++i]);
        } else if (arg == "--runs" && i + 1 < argc) {
            runs = std::atoi(argv[++i]);
        } else {
            rows = std::atoi(argv[i]);
        }
    }
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    QTemporaryDir dir;
    const std::string path = dir.filePath("uplinks.jsonl").toStdString();
    const std::size_t bodyBytes = writeBodies(path, rows, devices);
    std::printf("%d rows of %d devices, %.0f MB of bodies\n", rows, devices,
                static_cast<double>(bodyBytes) / 1e6);
    // Lines that do not decode, for the failure log: a thousand kept, the rest counted.
    const std::string failures = dir.filePath("failures.txt").toStdString();
    {
        std::ofstream out(failures);
        for (int i = 0; i < 1'000'000; ++i) {
            out << R"({"app":{"moteeui":"00112233)" << i << R"(","gwrx":[{"rssi":"loud"}]}})"
                << '\n';
        }
    }

    ambrel::TeskMainWindow window({1920, 1080},
                                  std::make_shared<const ambrel::PasswordStore>("Ambrel-bench"));
    window.show();
    window.setDefaults();
    if (plan) {
        const QString planFile = dir.filePath("bench-plan.yaml");
        std::ofstream(planFile.toStdString()) << kBenchPlan;
        if (!ambrel::bench::awaitResult(window.plans()->openPlan(planFile))) {
            return 1;
        }
        window.plans()->start();
        std::printf("with a test plan of every expectation\n");
    }
    auto* table = window.findChild<QTableView*>("tv");
    std::map<std::string, std::vector<double>> all;
    for (int run = 0; run < runs; ++run) {
        for (const auto& [name, value] : oneRun(window, *table, path, failures, rows, bodyBytes)) {
            all[name].push_back(value);
        }
    }
    for (auto& [name, values] : all) {
        std::sort(values.begin(), values.end());
        std::printf("%-27s min %9.3f  median %9.3f  max %9.3f\n", name.c_str(), values.front(),
                    values[values.size() / 2], values.back());
    }
    return 0;
}
