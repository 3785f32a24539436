#pragma once

#include "core/ArenaPtr.h"
#include "core/TextIndex.h"
#include "core/Time.h"
#include "plans/Plan.h"
#include "plans/Verdict.h"
#include "stats/Airtime.h"

#include <cstdint>
#include <memory>
#include <memory_resource>
#include <optional>
#include <queue>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace ambrel {

struct DecodedPayload;
struct DownlinkOutcome;

// One received frame as a plan judges it: a row of the table, with what its body said of the
// radio. Texts are views, valid during the call.
struct JudgedFrame {
    std::int64_t index = 0; // arrival number
    std::string_view devEui;
    std::string_view gatewayEui; // of the first reception record; empty without one
    WallSeconds time{};          // of reception: a capture's recorded time
    std::uint32_t counter = 0;
    std::uint8_t port = 0;
    bool hasReception = false;
    std::int64_t rssi = 0;
    double snr = 0;
    double frequency = 0; // MHz
    FrameRadio radio;
};

// What a payload codec made of a frame.
struct JudgedDecode {
    std::int64_t index = 0;
    std::string_view devEui;
    WallSeconds time{};
    const DecodedPayload* decoded = nullptr;
};

// Turns frames into verdicts, one plan at a time, in constant time per frame and expectation
// (a value check parses the decoded data once per frame). Frames are judged in the order given,
// with their own times, so a recording gives the verdicts its live run gave. Not thread-safe:
// one thread at a time.
class PlanJudge {
public:
    // How many devices heard under "*" get charts in the report; the verdicts of all are kept.
    static constexpr std::size_t kMaxChartedDevices = 200;
    static constexpr std::size_t kMaxEvidence = kKeptEvidence;

    explicit PlanJudge(std::shared_ptr<const Plan> plan);
    ~PlanJudge();
    PlanJudge(const PlanJudge&) = delete;
    PlanJudge& operator=(const PlanJudge&) = delete;

    // The run starts: silences are counted from here. A frame older than the start (a capture)
    // moves the start back to it.
    void begin(WallSeconds start);
    void addFrame(const JudgedFrame& frame);
    void addDecoded(const JudgedDecode& decode);
    // A downlink the plan asked for went out to a device heard (or could not).
    void addDownlink(std::string_view devEui, const DownlinkOutcome& outcome);
    // The time has come to `now` without a frame: silences are judged against it.
    void advanceTo(WallSeconds now);
    // The run ends at `end`: what was judged at the end is judged, devices never heard fail.
    void finish(WallSeconds end);
    // Forgets every frame; the run starts again at `start`.
    void restart(WallSeconds start);

    // The verdicts as they stand. Devices whose verdicts did not change since the last call
    // share them with it, so a call costs what changed; their counts alone cost no texts.
    PlanVerdicts verdicts(VerdictDetail detail = VerdictDetail::Full);
    const Plan& plan() const { return *m_plan; }
    std::uint64_t frames() const { return m_frames; }
    std::size_t devices() const { return m_devices.size(); }

private:
    struct DeviceState;

    // The device's place, added under "*" when it is new; none when the plan has no place for it.
    std::optional<std::size_t> deviceFor(std::string_view devEui);
    DeviceState& addDevice(std::string_view eui, const PlanDevice& entry,
                           const TextIndex::Probe& missing);
    TextIndex::Probe probe(std::string_view devEui) const;
    void reset();
    // Queues a wake-up for the device's next deadline, unless an earlier one is queued.
    void schedule(std::size_t device);
    // Its verdict to be made again, and its counts.
    void markChanged(std::size_t device);
    // After a frame or a decode of the device: changed, and a wake-up queued for it.
    void dataAdded(std::size_t device);

    // A device to look at once the time is past `at`.
    struct WakeUp {
        WallSeconds at;
        std::size_t device;
        bool operator>(const WakeUp& other) const { return at > other.at; }
    };

    std::shared_ptr<const Plan> m_plan;
    const PlanDevice* m_everyDevice = nullptr; // the first "*" entry
    // The devices, their checks and the index: before them, so that it outlives them. A new
    // device costs no allocation of its own; all is given back when the run starts again.
    std::pmr::monotonic_buffer_resource m_arena;
    std::vector<ArenaPtr<DeviceState>> m_devices;
    TextIndex m_index; // of the devices' EUIs
    // At most one live wake-up per device (a deadline that moves later leaves the earlier one,
    // which looks again when it comes): time passing costs the devices due, not all of them.
    std::priority_queue<WakeUp, std::vector<WakeUp>, std::greater<>> m_wakeUps;
    LocalDays m_days; // one for every device: placing a day asks the system's time zone
    WallSeconds m_start{};
    WallSeconds m_now{};
    bool m_started = false;
    bool m_finished = false;
    std::uint64_t m_frames = 0;
    // The gateways that heard the run, for the report's conditions: a handful by name, beyond
    // that counted.
    std::set<std::string, std::less<>> m_gateways;
    bool m_moreGateways = false;
    VerdictCounts m_tally;                // of the verdicts last gathered
    std::vector<std::size_t> m_countsDue; // devices changed since, each once
};

} // namespace ambrel
