#pragma once

#include "plans/PlanJudge.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace ambrel {

// Proposes a test plan from devices that behave as they should: what was seen of them becomes
// the expectations, with margins, each line commented with what it was derived from. Devices
// whose expectations come out alike share one entry. Expectations that too little was seen for
// (one frame, a single data rate, no decoded values) are left out with a comment saying why.
// Frames in the order of arrival; not thread-safe.
class PlanSuggester {
public:
    // The margins, as the plan reference states them.
    static constexpr double kIntervalToleranceMin = 0.05; // at least ±5 %
    static constexpr double kMaxIntervalTolerance = 0.5;  // beyond: irregular, silence only
    static constexpr double kSilenceIntervals = 3;        // silence: three nominal intervals
    static constexpr double kRssiMarginDb = 10;           // rssi_min: the lowest seen, less 10 dB
    static constexpr double kSnrMarginDb = 3;             // snr_margin_min: the lowest, less 3 dB
    static constexpr double kValueMargin = 0.1;           // values: 10 % of the span each side
    static constexpr std::size_t kMaxOneOf = 5;           // text values: one_of up to 5 of them
    static constexpr std::size_t kMaxValuePaths = 20;     // numeric paths per device

    // Only these devices (lower or upper case), or every device heard when empty.
    explicit PlanSuggester(std::vector<std::string> devices = {});

    void addFrame(const JudgedFrame& frame);
    void addDecoded(const JudgedDecode& decode);

    std::size_t deviceCount() const { return m_devices.size(); }
    // The plan as YAML, named `name`; `source` says where the frames came from.
    std::string yaml(std::string_view name, std::string_view source) const;

private:
    struct Numbers {
        double min = 0;
        double max = 0;
        double maxStep = 0;
        double last = 0;
        std::uint64_t count = 0;
        void add(double value);
    };
    struct Texts {
        std::set<std::string> seen; // up to kMaxOneOf + 1
    };
    struct Device {
        std::uint64_t frames = 0;
        std::uint32_t lastCounter = 0;
        WallSeconds lastTime{};
        std::vector<double> gaps; // seconds between first receptions, up to kMaxGaps
        std::uint32_t lost = 0;
        std::uint32_t resets = 0;
        std::map<int, std::pair<std::uint32_t, std::uint32_t>> ports; // sizes: min, max
        std::set<std::string> dataRates;
        double minRssi = 0;
        double minSnrMargin = 0;
        std::uint32_t minGateways = 0;
        bool hasReception = false;
        std::uint64_t decoded = 0;
        std::uint64_t decodeErrors = 0;
        std::map<std::string, Numbers> numbers;
        std::map<std::string, Texts> texts;

        // Takes in what another device showed: a group is judged by all its devices.
        void merge(const Device& other);
    };
    static constexpr std::size_t kMaxGaps = 10'000;

    Device* deviceFor(std::string_view eui);
    static std::string shapeOf(const Device& device);
    // The expectations of one device as plan lines, each with its comment.
    std::vector<std::string> expectLines(const Device& device) const;

    std::set<std::string> m_only; // lower case
    std::map<std::string, Device> m_devices;
};

} // namespace ambrel
