// Memory per row, sort and export time of the frame table at one million rows.
#include "UplinkSamples.h"
#include "bench/ProcessCpu.h"
#include "capture/CaptureReader.h"
#include "capture/TableExport.h"
#include "frames/TeskModel.h"
#include "frames/UplinkIntake.h"

#include <QLocale>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

int rowCount() {
    const char* rows = std::getenv("AMBREL_BENCH_ROWS");
    return rows != nullptr ? std::atoi(rows) : 1'000'000;
}
const int kRows = rowCount();

struct Table {
    ambrel::TeskModel model;
    std::size_t bodyBytes = 0;

    Table() {
        const auto bodies = ambrel::bench::uplinkSamples(kRows);
        ambrel::DeviceFilter filter;
        ambrel::UplinkIntake intake(filter);
        ambrel::FrameBatch batch;
        for (const auto& body : bodies) {
            bodyBytes += body.size();
            intake.handleUplink(body, ambrel::WallSeconds(std::chrono::seconds(1709647629)), batch);
            if (batch.rows.size() == 512) {
                model.appendBatch(batch);
                batch.clear();
            }
        }
        model.appendBatch(batch);
    }
};

Table& table() {
    static Table t;
    return t;
}

void MemoryPerRow(benchmark::State& state) {
    Table& t = table();
    for (auto _ : state) {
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
        t.model.Sort(ambrel::TeskModel::IndexColumn, Qt::AscendingOrder);
        state.ResumeTiming();
        t.model.Sort(ambrel::TeskModel::RssiColumn, order);
        order = order == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
    }
}
BENCHMARK(SortByRssi)->Unit(benchmark::kMillisecond)->Iterations(6);

// Exporting the whole table: seconds per million rows in each format.
void exportAll(benchmark::State& state, ambrel::ExportFormat format) {
    Table& t = table();
    QTemporaryDir dir;
    const std::string path = dir.filePath("table").toStdString();
    for (auto _ : state) {
        const ambrel::Status done = ambrel::exportTable(t.model.snapshot(), format, path);
        if (!done) {
            state.SkipWithError(done.error().message.c_str());
        }
    }
    state.counters["rows"] = kRows;
}
void ExportCsv(benchmark::State& state) {
    exportAll(state, ambrel::ExportFormat::Csv);
}
void ExportJsonLines(benchmark::State& state) {
    exportAll(state, ambrel::ExportFormat::JsonLines);
}
BENCHMARK(ExportCsv)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(ExportJsonLines)->Unit(benchmark::kMillisecond)->Iterations(2);

// Opening a capture of every row (the JSON Lines export): read, decode, filter, rows.
void OpenCapture(benchmark::State& state) {
    Table& t = table();
    QTemporaryDir dir;
    const std::string path = dir.filePath("capture.jsonl").toStdString();
    if (!ambrel::exportTable(t.model.snapshot(), ambrel::ExportFormat::JsonLines, path)) {
        state.SkipWithError("export failed");
        return;
    }
    for (auto _ : state) {
        ambrel::TeskModel opened;
        ambrel::DeviceFilter filter;
        ambrel::UplinkIntake intake(filter);
        ambrel::FrameBatch batch;
        ambrel::CaptureLineHandlers handlers;
        handlers.onMessage = [&](ambrel::CapturedMessage&& message, std::size_t) {
            intake.handleUplink(message.body, ambrel::wholeSeconds(message.receivedAt), batch);
            if (batch.rows.size() == 4096) {
                opened.appendBatch(batch);
                batch.clear();
            }
        };
        handlers.onBadLine = [](std::string_view, std::size_t, const ambrel::Error&) {};
        ambrel::CaptureReadSummary summary;
        if (!ambrel::readCapture(path, ambrel::WallTime{}, handlers, summary)) {
            state.SkipWithError("read failed");
        }
        opened.appendBatch(batch);
        state.counters["rows"] = opened.RowCount();
    }
}
BENCHMARK(OpenCapture)->Unit(benchmark::kMillisecond)->Iterations(2);

// Last: empties the table the others use.
void ResidentAfterClean(benchmark::State& state) {
    Table& t = table();
    const long before = ambrel::bench::statusKb("VmRSS");
    for (auto _ : state) {
        t.model.Clean();
    }
    state.counters["resident_before_mb"] = static_cast<double>(before) / 1024;
    state.counters["resident_after_mb"] =
        static_cast<double>(ambrel::bench::statusKb("VmRSS")) / 1024;
}
BENCHMARK(ResidentAfterClean)->Iterations(1);

} // namespace
