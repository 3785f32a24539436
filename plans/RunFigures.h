#pragma once

#include "core/TextHash.h"
#include "plans/Plan.h"
#include "plans/PlanJudge.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ambrel {

// A bounded sample of a series, for its median and percentiles: past kMaxValues every other
// value goes (the sample keeps the whole run, less densely), so memory stays bounded per device.
class Sample {
public:
    static constexpr std::size_t kMaxValues = 4096;

    void add(double value);
    bool empty() const { return m_values.empty(); }
    // The value below which `share` of the sample lies (0.5: the median).
    std::optional<double> quantile(double share) const;
    std::optional<double> min() const;
    std::optional<double> max() const;

private:
    std::vector<double> m_values;
    std::uint32_t m_stride = 1; // keep one value in m_stride
    std::uint32_t m_skipped = 0;
};

// What one run showed of a device, for comparing two runs of it (a firmware before and after).
struct DeviceRunFigures {
    std::uint64_t frames = 0;
    std::uint64_t lost = 0;
    std::uint64_t resets = 0;
    Sample intervals; // seconds
    Sample rssi;
    Sample snr;
    Sample gateways;
    Sample airtime;                                         // seconds per frame
    std::map<std::pair<int, int>, std::uint64_t> dataRates; // by spreading factor, kHz
    std::map<std::int64_t, std::uint64_t> channels;         // kHz
    std::map<std::string, Sample> values;                   // by the plan's value paths

    double lossPercent() const;
};

// The figures of every device a plan names (or hears, under "*") in one run.
class RunFigures {
public:
    explicit RunFigures(std::shared_ptr<const Plan> plan);

    void addFrame(const JudgedFrame& frame);
    void addDecoded(const JudgedDecode& decode);
    const std::map<std::string, DeviceRunFigures>& devices() const { return m_devices; }

private:
    struct Last {
        std::uint32_t counter = 0;
        WallSeconds time{};
        std::uint32_t gateways = 0;
    };
    DeviceRunFigures* deviceFor(std::string_view eui);

    std::shared_ptr<const Plan> m_plan;
    bool m_everyDevice = false;
    std::vector<const ValueExpectation*> m_values; // the plan's, each path once
    std::map<std::string, DeviceRunFigures> m_devices;
    std::map<std::string, Last> m_last;
};

// One figure of a device in the two runs.
struct FigureChange {
    std::string figure; // "RSSI 中位数 (dBm)"
    std::string before; // "-87"
    std::string after;
    std::string change;  // "-4.0 dB", "+12%"
    bool failed = false; // beyond the plan's regression limit
    std::string limit;   // the limit it was judged against, if any
};

struct DeviceComparison {
    std::string eui;
    bool inBaseline = false;
    bool inRun = false;
    std::vector<FigureChange> figures;

    bool failed() const;
};

// What changed between a baseline run and this one, per device.
struct BaselineComparison {
    std::string baselineName; // the baseline's file
    std::vector<DeviceComparison> devices;

    bool failed() const;
};

// Compares the two runs' figures of every device, judged by the plan's regression limits.
BaselineComparison compareRuns(const RunFigures& baseline, const RunFigures& run, const Plan& plan,
                               std::string baselineName);

} // namespace ambrel
