// A test plan of every expectation over "*" judging a stream in which every frame comes from a
// new device (as a network-wide feed looks when it starts), or from one of D devices in turn:
// the judge's time per frame and its heap per device (mallinfo2).
//
//   bench_plan_devices [N] [D]     (default 1,000,000 frames, each from a new device)
#include "bench/BenchPlan.h"
#include "plans/PlanFile.h"
#include "plans/PlanJudge.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>

// Resident memory: what the judge's state really takes (an arena's chunk counts the pages
// it has touched).
std::size_t heapInUse() {
    long pages = 0;
    long resident = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) {
            resident = 0;
        }
        std::fclose(statm);
    }
    return static_cast<std::size_t>(resident) * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

int main(int argc, char** argv) {
    const long frames = argc > 1 ? std::atol(argv[1]) : 1'000'000;
    const long devices = std::max(1L, argc > 2 ? std::atol(argv[2]) : frames);
    auto plan = ambrel::parsePlan(kBenchPlan, "bench-plan.yaml");
    if (!plan) {
        std::fprintf(stderr, "%s\n", plan.error().message.c_str());
        return 1;
    }
    const std::size_t before = heapInUse();
    ambrel::PlanJudge judge(std::make_shared<const ambrel::Plan>(std::move(plan).value()));
    const auto start = ambrel::WallSeconds(std::chrono::seconds(1765774800));
    judge.begin(start);
    char eui[32];
    const auto began = std::chrono::steady_clock::now();
    for (long i = 0; i < frames; ++i) {
        std::snprintf(eui, sizeof eui, "00800000%08lx",
                      static_cast<unsigned long>(i % devices) & 0xffffffffUL);
        ambrel::JudgedFrame frame;
        frame.index = i + 1;
        frame.devEui = eui;
        frame.gatewayEui = "a840411d00002000";
        frame.time = start + std::chrono::seconds(i / 1000);
        frame.counter = static_cast<std::uint32_t>(1 + i / devices);
        frame.port = 2;
        frame.hasReception = true;
        frame.rssi = -90;
        frame.snr = 5;
        frame.frequency = 868.1;
        frame.radio = ambrel::FrameRadio::of("SF7BW125", "4/5", 11);
        judge.addFrame(frame);
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    const std::size_t after = heapInUse();
    std::printf("%ld frames of %ld devices: %.2f µs a frame, %.0f bytes a device\n", frames,
                std::min(frames, devices), seconds * 1e6 / static_cast<double>(frames),
                static_cast<double>(after - before) /
                    static_cast<double>(std::min(frames, devices)));
    const auto verdictsBegan = std::chrono::steady_clock::now();
    const ambrel::PlanVerdicts verdicts = judge.verdicts();
    std::printf(
        "verdicts of %zu devices in %.0f ms\n", verdicts.devices.size(),
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - verdictsBegan)
            .count());
    return 0;
}
