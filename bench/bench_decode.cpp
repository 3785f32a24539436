// The per-message work of the network thread beside RapidJSON's DOM parse of the same bodies.
#include "UplinkSamples.h"
#include "frames/UplinkIntake.h"
#include "json/Reindent.h"

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

namespace {

const std::vector<std::string>& samples() {
    static const auto bodies = ambrel::bench::uplinkSamples(4096);
    return bodies;
}

void setBytes(benchmark::State& state) {
    std::size_t bytes = 0;
    for (const auto& body : samples()) {
        bytes += body.size();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(bytes / samples().size()));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void RapidJsonDomParse(benchmark::State& state) {
    std::size_t i = 0;
    for (auto _ : state) {
        const std::string& body = samples()[i++ & 4095];
        rapidjson::Document document;
        document.Parse(body.data(), body.size());
        benchmark::DoNotOptimize(document.HasParseError());
    }
    setBytes(state);
}
BENCHMARK(RapidJsonDomParse);

// The strict decoding alone.
void DecodeOnly(benchmark::State& state) {
    ambrel::UplinkView payload;
    std::size_t i = 0;
    for (auto _ : state) {
        const std::string& body = samples()[i++ & 4095];
        benchmark::DoNotOptimize(ambrel::decodeUplink(body, payload));
    }
    setBytes(state);
}
BENCHMARK(DecodeOnly);

// Decode, filter and row build into the batch that goes to the UI thread: what runs per
// message (argument 0). The raw body is kept; re-indenting waits until a row's JSON is asked
// for. Argument 1 also re-indents every body, as if each row's JSON were laid out eagerly.
void IntakePath(benchmark::State& state) {
    const bool reindent = state.range(0) != 0;
    ambrel::DeviceFilter filter;
    ambrel::UplinkIntake intake(filter);
    ambrel::FrameBatch batch;
    std::string laidOut;
    std::size_t i = 0;
    for (auto _ : state) {
        const std::string& body = samples()[i++ & 4095];
        benchmark::DoNotOptimize(intake.handleUplink(
            body, ambrel::WallSeconds(std::chrono::seconds(1709647629)), batch));
        if (reindent) {
            laidOut.clear();
            ambrel::appendReindented(laidOut, body);
            benchmark::DoNotOptimize(laidOut.data());
        }
        if (batch.rows.size() == 4096) {
            batch.clear();
        }
    }
    setBytes(state);
}
BENCHMARK(IntakePath)->Arg(0)->Arg(1);

} // namespace

BENCHMARK_MAIN();
