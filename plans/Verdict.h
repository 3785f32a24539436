#pragma once

#include "core/Time.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ambrel {

enum class VerdictState : std::uint8_t {
    Passed,  // 通过
    Failed,  // 失败: stays so once seen
    Pending, // 进行中: not enough frames yet, or judged at the end of the run
    NoData,  // 无数据: the codec never produced the value
};

// "通过", "失败", "进行中", "无数据".
std::string_view stateText(VerdictState state);

// How many of the frames that failed an expectation are kept as its evidence; the rest are
// counted.
inline constexpr std::size_t kKeptEvidence = 5;

// A frame that showed a failure, as the report lists it.
struct EvidenceFrame {
    std::int64_t index = 0; // arrival number in the table
    WallSeconds time{};
    bool hasFrame = false; // the counter and data rate below are the frame's
    std::uint32_t counter = 0;
    bool hasReception = false;
    std::int64_t rssi = 0;
    double snr = 0;
    std::uint8_t spreadingFactor = 0; // 0: not LoRa
    float bandwidthKhz = 0;
    std::string note; // what was wrong with it: "间隔 720 s"
};

// A figure of a verdict as a number, for tools that read the verdicts as data.
struct VerdictFigure {
    std::string name; // "gap_max", "rssi_min"
    double value = 0;
    std::string unit; // "s", "dBm", "%", "" for a count
};

struct ExpectationVerdict {
    std::string key;   // "interval", "values.temperature": the JUnit test case is <eui>.<key>
    std::string title; // "上报间隔"
    VerdictState state = VerdictState::Pending;
    std::string expected; // "540–660 s"
    std::string measured; // "598–611 s(12 个)"
    std::string reason;   // what a pending check waits for, why there is no data
    std::vector<VerdictFigure> expectedFigures; // the limits as numbers
    std::vector<VerdictFigure> measuredFigures; // what was measured, as numbers
    std::vector<EvidenceFrame> evidence;        // the first few failing frames
    std::uint64_t evidenceCount = 0;            // all of them
};

// A point of a chart in the report.
struct SeriesPoint {
    WallSeconds time{};
    double value = 0;
};

// What the report draws of a device: thinned past kMaxPoints, like the statistics' charts.
struct DeviceSeries {
    static constexpr std::size_t kMaxPoints = 1000;
    std::string title; // "间隔 (s)", "RSSI (dBm)", "temperature"
    std::vector<SeriesPoint> points;
    std::vector<double> limits; // lines drawn across the chart

    void add(SeriesPoint point);
};

// How many expectations are in each state.
struct VerdictCounts {
    std::uint64_t passed = 0;
    std::uint64_t failed = 0;
    std::uint64_t pending = 0;
    std::uint64_t noData = 0;

    void add(VerdictState state);
    VerdictCounts& operator+=(const VerdictCounts& other);
    bool operator==(const VerdictCounts&) const = default;
    VerdictCounts& operator-=(const VerdictCounts& other);
};

struct DeviceVerdict {
    std::string eui;
    std::string name; // from the plan
    std::uint64_t frames = 0;
    std::vector<ExpectationVerdict> expectations;
    std::vector<DeviceSeries> series;

    VerdictState overall() const;
    VerdictCounts counts() const;
};

// How much of the verdicts is asked for: their counts alone (a summary line) cost no texts.
enum class VerdictDetail : std::uint8_t { Counts, Full };

// The verdicts of a run as they stand: what the plan window, the reports and ambrel-check
// show. Devices in plan order, then every device heard under "*" in the order first heard.
struct PlanVerdicts {
    std::string planName;
    WallSeconds start{};
    WallSeconds end{}; // of the frames judged so far, or of the run once finished
    bool finished = false;
    std::uint64_t frames = 0;
    std::uint64_t unjudgedFrames = 0; // handed over while the judge was too far behind
    std::size_t deviceCount = 0;      // heard or named, whatever the detail
    static constexpr std::size_t kNamedGateways = 20;
    std::vector<std::string> gateways; // that heard the devices, the first kNamedGateways
    bool moreGateways = false;         // and others beyond them
    VerdictDetail detail = VerdictDetail::Full;
    std::vector<std::shared_ptr<const DeviceVerdict>> devices; // none with VerdictDetail::Counts
    // The counts of the expectations as the judge keeps them while it gathers the verdicts,
    // so that nobody counts a million devices' expectations again twice a second; unset for
    // verdicts put together otherwise.
    std::optional<VerdictCounts> tally;

    using Counts = VerdictCounts;
    // Of the expectations: the tally when there is one, else counted.
    Counts counts() const;
    // Passed only when every expectation of every device passed.
    bool passed() const;
};

// "测试:通过 41 · 失败 2 · 进行中 3"
std::string summaryText(const PlanVerdicts::Counts& counts);

} // namespace ambrel
