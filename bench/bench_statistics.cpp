// Link statistics: the time each frame costs them as a batch reaches the table, for a stream
// of 500 devices heard by 3 gateways (as the end-to-end benchmark's publisher sends); and their
// heap per device (mallinfo2) for 200,000 devices with 16-digit EUIs, all heard by one gateway
// or each by a gateway of its own.
#include "stats/LinkStatistics.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <malloc.h>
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

// Heap bytes a frame from a new device: argument 0, one gateway hears them all; 1, each comes
// through a gateway of its own.
void StatisticsMemoryPerDevice(benchmark::State& state) {
    constexpr int kDevices = 200'000;
    const bool ownGateway = state.range(0) == 1;
    std::vector<std::string> devices;
    std::vector<std::string> gateways;
    char text[17];
    for (int i = 0; i < kDevices; ++i) {
        std::snprintf(text, sizeof text, "%016llx", 0x0080000000000000ULL + unsigned(i));
        devices.emplace_back(text);
        gateways.push_back("a840" + devices.back().substr(4));
    }
    const auto start = ambrel::WallSeconds(std::chrono::seconds(1765774800));
    double perDevice = 0;
    for (auto _ : state) {
        const std::size_t before = mallinfo2().uordblks;
        ambrel::LinkStatistics statistics;
        for (int i = 0; i < kDevices; ++i) {
            const auto n = static_cast<std::size_t>(i);
            statistics.add({devices[n], ownGateway ? gateways[n] : gateways[0],
                            start + std::chrono::seconds(i), 1, true, -90, 5});
        }
        perDevice = static_cast<double>(mallinfo2().uordblks - before) / kDevices;
    }
    state.counters["bytes_per_device"] = perDevice;
}
BENCHMARK(StatisticsMemoryPerDevice)->Arg(0)->Arg(1)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
