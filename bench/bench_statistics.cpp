// Link statistics: the time each frame costs them as a batch reaches the table, for a stream
// of 500 devices heard by 3 gateways (as the end-to-end benchmark's publisher sends).
#include "stats/LinkStatistics.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Stream {
    std::vector<std::string> devices;
    std::vector<std::string> gateways;
};

Stream makeStream() {
    Stream stream;
    char text[17];
    for (int i = 0; i < 500; ++i) {
        std::snprintf(text, sizeof text, "00112233%08x", i);
        stream.devices.emplace_back(text);
    }
    for (int i = 0; i < 3; ++i) {
        std::snprintf(text, sizeof text, "a840411d%08x", i);
        stream.gateways.emplace_back(text);
    }
    return stream;
}

void StatisticsPerFrame(benchmark::State& state) {
    const Stream stream = makeStream();
    ambrel::LinkStatistics statistics;
    std::uint32_t frame = 0;
    const auto start = ambrel::WallSeconds(std::chrono::seconds(1765774800));
    for (auto _ : state) {
        const std::size_t device = frame % stream.devices.size();
        ambrel::FrameRadio radio;
        radio.spreadingFactor = static_cast<std::uint8_t>(7 + frame % 6);
        radio.codingRate = 1;
        radio.channel = static_cast<std::uint8_t>(frame % 8);
        radio.hasChannel = true;
        radio.bandwidthKhz = 125;
        radio.payloadBytes = 8;
        statistics.add({stream.devices[device], stream.gateways[frame % 3],
                        start + std::chrono::seconds(frame / 20),
                        static_cast<std::uint32_t>(frame / stream.devices.size()), true,
                        -100 + static_cast<int>(frame % 40), 5.5, 470.3 + (frame % 8) * 0.2,
                        radio});
        ++frame;
    }
    state.counters["ns_per_frame"] =
        benchmark::Counter(static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(StatisticsPerFrame)->Iterations(2'000'000);

} // namespace

BENCHMARK_MAIN();
