#pragma once

#include "plans/ValuePath.h"
#include "stats/Airtime.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ambrel {

// An inclusive range of numbers.
struct NumberRange {
    double low = 0;
    double high = 0;

    bool contains(double value) const { return value >= low && value <= high; }
};

// The gaps between a device's successive frames: nominal ± tolerance (a share of nominal).
struct IntervalExpectation {
    std::chrono::seconds nominal{};
    double tolerance = 0;

    NumberRange allowed() const;
};

struct SilenceExpectation {
    std::chrono::seconds max{};
};

// The frame counter as the link statistics count it.
struct CounterExpectation {
    std::optional<std::uint64_t> maxGap;
    std::optional<std::uint64_t> resets;
    std::optional<std::uint64_t> duplicates;
};

struct LossExpectation {
    double maxPercent = 0;
};

struct DataRateExpectation {
    std::vector<std::string> allowed; // as gateways write them: "SF7BW125"
    std::optional<bool> adr;
    // Read from `allowed` with the plan, once for every device the checks are made for.
    std::vector<LoRaRate> loraRates;
    bool allowsOther = false; // an FSK rate is allowed: any frame that is not LoRa
};

struct ChannelExpectation {
    std::vector<double> mustUse;    // MHz
    std::optional<double> maxShare; // of the frames, 0 to 1
};

struct DutyCycleExpectation {
    std::optional<double> hourMax; // share of the hour, 0 to 1
    std::optional<std::chrono::milliseconds> dayMax;
};

struct RadioExpectation {
    std::optional<double> rssiMin;
    std::optional<double> snrMarginMin;
    std::optional<std::uint32_t> gatewaysMin;
};

struct DecodeExpectation {
    std::optional<std::uint64_t> errors;
    std::optional<std::uint64_t> warnings;
};

// A scalar of the decoded data as a plan writes it: compared as a number when both sides are
// numbers, as text otherwise.
struct PlanScalar {
    enum class Kind : std::uint8_t { Number, Text, Bool, Null };
    Kind kind = Kind::Null;
    double number = 0;
    std::string text; // the text, or "true"/"false"/"null"
};

struct ValueExpectation {
    std::string path; // "temperature", "sensors.0.temp"
    ValuePath steps;  // read from `path` with the plan
    std::optional<NumberRange> range;
    std::optional<double> maxStep;
    std::vector<PlanScalar> oneOf;
    std::optional<PlanScalar> equals;
};

// A downlink the run sends to the device, through its codec's encodeDownlink, once it has sent
// `afterUplinks` frames (through the gateway, on the frequency and data rate of the last one),
// and the value its later uplinks must then show: within `withinUplinks` decoded uplinks, or
// within `within` of sending.
struct DownlinkExpectation {
    std::string data; // JSON: the input.data of encodeDownlink
    std::uint32_t afterUplinks = 1;
    ValueExpectation expect;
    std::optional<std::uint32_t> withinUplinks;
    std::optional<std::chrono::seconds> within;
};

// What one device must show; an expectation left out is not judged.
struct DeviceExpectations {
    std::optional<IntervalExpectation> interval;
    std::optional<SilenceExpectation> silence;
    std::optional<CounterExpectation> counter;
    std::optional<LossExpectation> loss;
    std::vector<int> ports;
    std::map<int, NumberRange> payloadSize; // by port
    std::optional<DataRateExpectation> dataRate;
    std::optional<ChannelExpectation> channels;
    std::optional<DutyCycleExpectation> dutyCycle;
    std::optional<RadioExpectation> radio;
    std::optional<DecodeExpectation> decode;
    std::vector<ValueExpectation> values;
    std::vector<DownlinkExpectation> downlinks;
};

// One entry of the plan's device list: devices by EUI, or every device heard.
struct PlanDevice {
    std::vector<std::string> euis; // empty: every device ("*")
    std::string name;
    DeviceExpectations expect;

    bool everyDevice() const { return euis.empty(); }
};

// How much worse a device may do than in the baseline run; a better figure never fails. Each
// limit is a size of the change in its bad direction: more loss, lower RSSI and SNR medians, a
// longer p95 interval, more time on air per frame, more resets. Unset: kDefault's.
struct RegressionLimits {
    std::optional<double> lossPercent;      // points more loss
    std::optional<double> rssiMedianDb;     // dB lower
    std::optional<double> snrMedianDb;      // dB lower
    std::optional<double> intervalP95Share; // a share longer
    std::optional<double> airtimeShare;     // a share more per frame
    std::optional<std::uint64_t> resets;    // more resets

    // What catches a plain regression when the plan says nothing.
    static RegressionLimits defaults() { return {2.0, 6.0, 3.0, 0.2, 0.2, 0}; }
    // These limits, with the defaults where unset.
    RegressionLimits orDefaults() const {
        const RegressionLimits fallback = defaults();
        return {lossPercent.has_value() ? lossPercent : fallback.lossPercent,
                rssiMedianDb.has_value() ? rssiMedianDb : fallback.rssiMedianDb,
                snrMedianDb.has_value() ? snrMedianDb : fallback.snrMedianDb,
                intervalP95Share.has_value() ? intervalP95Share : fallback.intervalP95Share,
                airtimeShare.has_value() ? airtimeShare : fallback.airtimeShare,
                resets.has_value() ? resets : fallback.resets};
    }
};

struct Plan {
    // How far apart two of the plan's downlinks leave through one gateway at least, unless the
    // plan says otherwise: a gateway sends one at a time, and a flood of them is lost.
    static constexpr std::chrono::seconds kDefaultDownlinkInterval{1};

    std::string name;
    std::optional<std::chrono::seconds> duration; // a live run ends by itself after it
    std::chrono::seconds downlinkInterval = kDefaultDownlinkInterval;
    std::vector<PlanDevice> devices;
    std::optional<RegressionLimits> regression;
};

} // namespace ambrel
