// Memory per row, sort and export time of the frame table at one million rows (opening a
// capture is measured in the real window by bench_big_window).
#include "UplinkSamples.h"
#include "bench/ProcessCpu.h"
#include "bench/ShellTime.h"
#include "capture/TableExport.h"
#include "frames/TeskModel.h"
#include "frames/UplinkIntake.h"

#include <QLocale>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

using ambrel::bench::secondsOf;

// The default applies only when the variable is unset. One that is set but holds no number counts
// as 0, because atoi reports no error.
int fromEnvironment(const char* name, int otherwise) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::atoi(value) : otherwise;
}
const int kRows = fromEnvironment("AMBREL_BENCH_ROWS", 1'000'000);
const int kDevices = fromEnvironment("AMBREL_BENCH_DEVICES", 97);

// The table that the benchmarks below share, filled through the same intake and batch steps as
// live uplinks; bodyBytes sums the raw messages for the comparison with the model's memory.
struct Table {
    ambrel::TeskModel model;
    std::size_t bodyBytes = 0;

    Table() {
        const auto bodies = ambrel::bench::uplinkSamples(kRows, kDevices);
        ambrel::DeviceFilter filter;
        ambrel::UplinkIntake intake(filter);
        ambrel::FrameBatch batch;
        for (const auto& body : bodies) {
            bodyBytes += body.size();
            intake.handleUplink(body, ambrel::WallSeconds(std::chrono::seconds(1709647629)), batch);
            // Rows are counted here, not bodies: a body that adds no row does not bring the flush
            // nearer. If each of 1,000,000 bodies gives one row, 1,953 full batches hold 999,936
            // of them.
            if (batch.rows.size() == 512) {
                model.appendBatch(batch);
                batch.clear();
            }
        }
        // Hands over the rows of the last, unfilled batch: 64 of them in the example above.
        model.appendBatch(batch);
    }
};

Table& table() {
    // Built on the first call and then kept. Each benchmark calls table() ahead of its timing
    // loop, so whichever runs first builds it outside the measured time.
    static Table t;
    return t;
}

void MemoryPerRow(benchmark::State& state) {
    Table& t = table();
    for (auto _ : state) {
        // DoNotOptimize keeps the otherwise unused result, and with it the call, from being
        // dropped.
        benchmark::DoNotOptimize(t.model.memoryBytes());
    }
    const double bytes = static_cast<double>(t.model.memoryBytes());
    state.counters["bytes_per_row"] = bytes / kRows;
    state.counters["body_bytes_per_row"] = static_cast<double>(t.bodyBytes) / kRows;
    state.counters["ratio_to_bodies"] = bytes / static_cast<double>(t.bodyBytes);
}
BENCHMARK(MemoryPerRow)->Iterations(1);

void SortByRssi(benchmark::State& state) {
    Table& t = table();
    Qt::SortOrder order = Qt::AscendingOrder;
    for (auto _ : state) {
        state.PauseTiming();
        // Puts the rows back in index order, untimed, so that each timed sort starts from the same
        // arrangement and not from the previous RSSI order.
        t.model.Sort(ambrel::TeskModel::IndexColumn, Qt::AscendingOrder);
        state.ResumeTiming();
        t.model.Sort(ambrel::TeskModel::RssiColumn, order);
        // Over the six iterations this gives three ascending and three descending sorts, so the
        // reported time is a mean of both directions.
        order = order == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
    }
}
BENCHMARK(SortByRssi)->Unit(benchmark::kMillisecond)->Iterations(6);

// By the devices' EUIs, from the order by RSSI: a text key, read in an order the rows are not
// stored in.
void SortByDevEui(benchmark::State& state) {
    Table& t = table();
    for (auto _ : state) {
        state.PauseTiming();
        // Needed in every iteration: the timed sort leaves the rows ordered by EUI, and sorting
        // them again would measure input that is already in order.
        t.model.Sort(ambrel::TeskModel::RssiColumn, Qt::AscendingOrder);
        state.ResumeTiming();
        t.model.Sort(ambrel::TeskModel::DevEuiColumn, Qt::AscendingOrder);
    }
    state.counters["devices"] = kDevices;
}
BENCHMARK(SortByDevEui)->Unit(benchmark::kMillisecond)->Iterations(3);

// Exporting the whole table, against `dd` writing the same bytes to the same disk and syncing
// them (as the export does) in the same iteration.
void exportAll(benchmark::State& state, ambrel::ExportFormat format) {
    Table& t = table();
    QTemporaryDir dir;
    const std::string path = dir.filePath("table").toStdString();
    double exportSeconds = 0;
    double ddSeconds = 0;
    for (auto _ : state) {
        // Timed by hand as well as by the library, because the counters below need the export's
        // seconds on their own.
        const auto start = std::chrono::steady_clock::now();
        const ambrel::Status done = ambrel::exportTable(t.model.snapshot(), format, path);
        exportSeconds +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!done) {
            state.SkipWithError(done.error().message.c_str());
        }
        state.PauseTiming();
        // dd reads the file just exported, so it must follow the export. The copy is deleted in
        // the same command and does not pile up over the iterations.
        ddSeconds += secondsOf("dd if='" + path + "' of='" + path +
                               ".copy' bs=1M conv=fsync status=none && rm '" + path + ".copy'");
        state.ResumeTiming();
    }
    state.counters["rows"] = kRows;
    // Millions of rows per second over all iterations: 1,000,000 rows exported 3 times in 6
    // seconds gives 0.5.
    state.counters["mrows_per_s"] =
        static_cast<double>(kRows) * static_cast<double>(state.iterations()) / exportSeconds / 1e6;
    // How many times as long as dd the export took: 1 is equal, 2 is twice as long.
    state.counters["to_dd"] = exportSeconds / ddSeconds;
}
void ExportCsv(benchmark::State& state) {
    exportAll(state, ambrel::ExportFormat::Csv);
}
void ExportJsonLines(benchmark::State& state) {
    exportAll(state, ambrel::ExportFormat::JsonLines);
}
BENCHMARK(ExportCsv)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(ExportJsonLines)->Unit(benchmark::kMillisecond)->Iterations(3);

// Last: empties the table the others use.
void ResidentAfterClean(benchmark::State& state) {
    // Fetched before the first memory reading, so that a filtered run, which builds the table
    // here, still counts it in the figure before cleaning.
    Table& t = table();
    const long before = ambrel::bench::statusKb("VmRSS");
    for (auto _ : state) {
        t.model.Clean();
    }
    state.counters["resident_before_mb"] = static_cast<double>(before) / 1024;
    state.counters["resident_after_mb"] =
        static_cast<double>(ambrel::bench::statusKb("VmRSS")) / 1024;
}
// One iteration only: a second would clean a table that is already empty.
BENCHMARK(ResidentAfterClean)->Iterations(1);

} // namespace
