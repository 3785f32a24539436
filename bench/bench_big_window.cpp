// A big table in the real window (offscreen): writes a file of N generated uplink bodies, then
// in each run opens it through 文件 → 打开记录… and reports
//   - the open rate, and its time against `cat` reading the same file; the CPU it took, in
//     all and on the UI thread;
//   - the peak resident memory of the run against the bytes of the bodies;
//   - a sort by RSSI with the repaint after it;
//   - a jump to the last row with its repaint;
//   - 清空数据, and the resident memory a second after it against what it was before the file.
// Several runs give min / median / max.
//
//   bench_big_window [--plan] [--runs R] [N]     (default 3 runs of 10,000,000 rows)
//     --plan   a test plan of every expectation over every device runs while the file opens
#include "UplinkSamples.h"
#include "app/TeskMainWindow.h"
#include "app/capture/CaptureController.h"
#include "app/plans/PlanController.h"
#include "bench/BenchPlan.h"
#include "bench/ProcessCpu.h"
#include "bench/ShellTime.h"
#include "frames/TeskModel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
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

// Writes `count` bodies, one per line; returns the bytes of the bodies.
std::size_t writeBodies(const std::string& path, int count) {
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) {
        return 0;
    }
    std::size_t bytes = 0;
    for (int i = 0; i < count; ++i) {
        const std::string body = ambrel::bench::uplinkSample(i);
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

// A sort asked for as a click on the header asks (none for a column of -1: a second of rest):
// the time until the new order is painted, and how late a 100 ms timer on the UI thread fell
// meanwhile (what a user feels of it).
void sortFigures(Figures& figures, const std::string& name, QTableView& table,
                 ambrel::TeskModel& model, int column, Qt::SortOrder order) {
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
    });
    tick.start(kTick);
    if (column >= 0) {
        table.sortByColumn(column, order);
        waitUntil([&] { return !model.isSorting(); }, std::chrono::seconds(600));
    } else {
        waitUntil([] { return false; }, std::chrono::seconds(1));
    }
    table.viewport()->repaint();
    figures[name + "_ms"] = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    worstLate = std::max(worstLate, clock.elapsed() - last - kTick);
    figures[name + "_ui_late_ms"] = static_cast<double>(std::max<qint64>(worstLate, 0));
}

Figures oneRun(ambrel::TeskMainWindow& window, QTableView& table, const std::string& path, int rows,
               std::size_t bodyBytes) {
    Figures figures;
    const double catSeconds = secondsOf("cat '" + path + "' > /dev/null");
    const long residentBefore = statusKb("VmRSS");
    resetPeak();
    const double cpuBefore = processCpuMicros();
    const double uiBefore = uiThreadCpuMicros();
    QElapsedTimer clock;
    clock.start();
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
    sortFigures(figures, "settle", table, model, -1, Qt::AscendingOrder);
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
    figures["clean_ms"] = millisecondsOf([&] {
        window.Clean();
        table.viewport()->repaint();
    });
    // The workers let go of their share as they get to it: a second, then the resident set.
    waitUntil([] { return false; }, std::chrono::seconds(1));
    const long residentAfter = statusKb("VmRSS");
    figures["rss_before_mb"] = static_cast<double>(residentBefore) / 1024;
    figures["rss_after_clean_mb"] = static_cast<double>(residentAfter) / 1024;
    figures["rss_after_clean_to_before"] =
        static_cast<double>(residentAfter) / static_cast<double>(residentBefore);
    return figures;
}

} // namespace

int main(int argc, char** argv) {
    int runs = 3;
    int rows = 10'000'000;
    bool plan = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--plan") {
            plan = true;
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
    const std::size_t bodyBytes = writeBodies(path, rows);
    std::printf("%d rows, %.0f MB of bodies\n", rows, static_cast<double>(bodyBytes) / 1e6);

    ambrel::TeskMainWindow window({1920, 1080},
                                  std::make_shared<const ambrel::PasswordStore>("Ambrel-bench"));
    window.show();
    window.setDefaults();
    window.capture()->setOpenFilePicker(
        [&](QWidget*, const QString&, const QString&) { return QString::fromStdString(path); });
    if (plan) {
        const QString planFile = dir.filePath("bench-plan.yaml");
        std::ofstream(planFile.toStdString()) << kBenchPlan;
        if (!window.plans()->openPlan(planFile)) {
            return 1;
        }
        window.plans()->start();
        std::printf("with a test plan of every expectation\n");
    }
    auto* table = window.findChild<QTableView*>("tv");
    std::map<std::string, std::vector<double>> all;
    for (int run = 0; run < runs; ++run) {
        for (const auto& [name, value] : oneRun(window, *table, path, rows, bodyBytes)) {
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
