#pragma once

#include "core/ArenaPtr.h"
#include "plans/Plan.h"
#include "plans/Verdict.h"
#include "stats/Airtime.h"

#include <cstdint>
#include <memory>
#include <memory_resource>
#include <optional>
#include <string>
#include <vector>

namespace ambrel {

struct JudgedFrame;
struct DecodedPayload;
namespace json {
struct TreeNode;
}

// What a device's frames showed so far, kept by the device for all its checks.
struct DeviceCommon {
    std::uint64_t frames = 0;     // first receptions of a counter
    std::uint64_t receptions = 0; // rows, repeats and other gateways included
    std::uint64_t decoded = 0;    // results of the codec
    WallSeconds first{};
    WallSeconds last{}; // of the newest frame
    std::uint32_t lastCounter = 0;
    std::int64_t lastIndex = 0; // arrival number of the newest frame
};

// How one row of a device relates to those before it.
struct FrameStep {
    const JudgedFrame& frame;
    bool newFrame = false;        // the first reception of its counter
    bool repeat = false;          // the same counter again from a gateway that had it
    bool reset = false;           // the counter started again
    std::uint32_t lostBefore = 0; // counters skipped just before it
    std::optional<double> gap;    // seconds since the device's previous frame
    WallSeconds start{};          // of the run
    const DeviceCommon& device;
    std::int64_t localDay = 0; // the frame's day in the local time zone, in days since 1970
};

// The nodes of decoded data read for its values; a value past them is 无数据, saying so.
inline constexpr std::size_t kValueTreeNodes = 20'000;

struct DecodeStep {
    std::int64_t index = 0;
    WallSeconds time{};
    const DecodedPayload& decoded;
    const json::TreeNode* tree = nullptr; // of decoded.data; none when it failed
};

// What became of a plan's downlink to a device: sent once the device's frames up to
// `afterIndex` had arrived, or not sent, and why.
struct DownlinkOutcome {
    std::size_t number = 0; // of the device's plan entry's downlinks
    bool sent = false;
    std::int64_t afterIndex = 0;
    WallSeconds time{};
    std::string bytesHex; // what went out
    int port = 0;
    std::string reason; // of a downlink not sent
};

// The first few frames that failed a check, their count, and whether any did: a failure
// stays a failure once seen.
// The note says what was wrong with the frame; it is made only for the frames kept (a device
// that fails on every frame would otherwise format a text for each).
class Evidence {
public:
    static constexpr std::size_t kKept = kKeptEvidence;

    template <class Note> void add(const JudgedFrame& frame, Note&& note) {
        if (m_first.size() < kKept) {
            keep(frame, note());
        }
        ++m_count;
    }
    template <class Note> void add(std::int64_t index, WallSeconds time, Note&& note) {
        if (m_first.size() < kKept) {
            keep(index, time, note());
        }
        ++m_count;
    }
    bool failed() const { return m_count > 0; }
    void fill(ExpectationVerdict& verdict) const;

private:
    void keep(const JudgedFrame& frame, std::string note);
    void keep(std::int64_t index, WallSeconds time, std::string note);

    std::vector<EvidenceFrame> m_first;
    std::uint64_t m_count = 0;
};

// One expectation of one device. Each kind keeps what it needs and says its verdict; a kind
// that has nothing to do with an event ignores it.
class Check {
public:
    virtual ~Check() = default;
    virtual void frame(const FrameStep&) {}
    virtual void decoded(const DecodeStep&) {}
    // Time passed without a frame (live); true when the verdict changed with it.
    virtual bool time(WallSeconds, WallSeconds /*start*/, const DeviceCommon&) { return false; }
    // Once the time is past this, time() may change the verdict; before, it does not. None
    // while only a frame, a decode or a downlink can change it.
    virtual std::optional<WallSeconds> deadline(WallSeconds /*start*/, const DeviceCommon&) const {
        return std::nullopt;
    }
    virtual void finish(WallSeconds /*end*/, WallSeconds /*start*/, const DeviceCommon&) {}
    virtual void downlink(const DownlinkOutcome&) {}
    // The verdict's state alone, without its texts: what the counts of a run are made of.
    virtual VerdictState state(const DeviceCommon& device, bool finished) const = 0;
    // The verdict with its texts; its state is state()'s.
    virtual ExpectationVerdict verdict(const DeviceCommon& device, bool finished) const = 0;
    // What the report charts of this check, if anything.
    virtual void chart(std::vector<DeviceSeries>&) const {}
};

// A device's checks live in its judge's arena, with the other devices' checks: the arena gives
// their memory back all at once when the judge starts again.
using Checks = std::pmr::vector<ArenaPtr<Check>>;

// The checks of one plan entry, in the order the report lists them, made in `arena`, which
// must outlive them. They refer to `expect`, which must outlive them too (the plan's, held by
// the judge).
Checks makeChecks(const DeviceExpectations& expect, bool charted, std::pmr::memory_resource& arena);

// The keys and titles of those checks, in the same order: ("interval", "上报间隔"), …
std::vector<std::pair<std::string, std::string>> expectationNames(const DeviceExpectations& expect);

// How a counter follows the device's newest one, as the link statistics count it: the same
// again or a little behind is a repeat; up to kMaxGap ahead a new frame after `lostBefore`
// missing ones; anything else a new frame of a counter that started again.
struct CounterStep {
    bool repeat = false;
    bool reset = false;
    std::uint32_t lostBefore = 0;
};
CounterStep counterStep(std::uint32_t newest, std::uint32_t counter);

// The SNR below which a LoRa demodulator loses a frame of the spreading factor: SF7 −7.5 dB
// to SF12 −20 dB, 2.5 dB a step.
double snrFloor(int spreadingFactor);

// "SF7BW125"; "非 LoRa" for a frame without a LoRa rate.
std::string dataRateName(const FrameRadio& radio);

} // namespace ambrel
