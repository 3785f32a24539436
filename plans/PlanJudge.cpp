/*
 * Judges received frames against a plan and gathers the verdicts device by device. A frame finds
 * its device or adds one under the "*" entry; the device sorts the row into new frame, repeat or
 * copy and passes it to its checks. Decodes, downlink outcomes and passing time reach the same
 * checks, time through a queue of deadlines. Every such change marks the device, so verdicts()
 * recounts only marked devices and reuses the verdicts of the others. After finish() further input
 * is ignored until restart().
 */
#include "plans/PlanJudge.h"

#include "json/JsonTree.h"
#include "messages/DecodedPayload.h"
#include "plans/Checks.h"

#include <algorithm>
#include <array>
#include <functional>
#include <utility>

namespace ambrel {

namespace {

// Gateways remembered per counter, to tell a repeat from another gateway's copy.
constexpr std::size_t kRememberedGateways = 8;

} // namespace

// One device's running state, created in the judge's arena. `changed` and `countsChanged` are
// separate because a call for counts alone clears only the second, leaving the full verdict still
// to be made.
struct PlanJudge::DeviceState {
    std::pmr::string eui;
    // Points into the plan, which the judge's m_plan keeps alive.
    const PlanDevice* entry = nullptr;
    bool charted = false;
    DeviceCommon common;
    Checks checks;
    std::vector<DeviceSeries> series; // interval, RSSI, SNR: when charted
    // The gateways that delivered the newest counter.
    std::array<std::size_t, kRememberedGateways> gateways{};
    std::size_t gatewayCount = 0;
    bool changed = true;       // since `shown` was made
    bool countsChanged = true; // since `counted` was: the device is in the judge's m_countsDue
    VerdictCounts counted;     // as the judge's tally has them
    std::shared_ptr<const DeviceVerdict> shown;
    std::optional<WallSeconds> wakeUp; // the earliest queued for it

    DeviceState(std::string_view deviceEui, const PlanDevice& planEntry, bool withCharts,
                std::pmr::memory_resource& arena)
        : eui(deviceEui, &arena), entry(&planEntry), charted(withCharts),
          checks(makeChecks(planEntry.expect, withCharts, arena)) {
        // The order is fixed: addFrame() fills these series by position, 0 for the interval, 1 for
        // RSSI, 2 for SNR.
        if (charted) {
            series = {{"间隔 (s)", {}, {}}, {"RSSI (dBm)", {}, {}}, {"SNR (dB)", {}, {}}};
        }
    }

    void addFrame(const JudgedFrame& frame, WallSeconds start, std::int64_t localDay);
    void addDecoded(const JudgedDecode& decode);
    bool rememberGateway(std::string_view gateway);
    std::shared_ptr<const DeviceVerdict> verdict(bool finished);
    VerdictCounts counts(bool finished) const;
    // Holds only once the run is finished: until then a silent device keeps the state its checks
    // give it.
    bool neverHeard(bool finished) const { return finished && common.receptions == 0; }
};

// Where a row stands among the device's rows: a new frame, a repeat of the newest one by a
// gateway that had it, or another gateway's copy; the counter counted as the link statistics
// count it.
void PlanJudge::DeviceState::addFrame(const JudgedFrame& frame, WallSeconds start,
                                      std::int64_t localDay) {
    // Counts every row, repeats and copies included, while `frames` below counts new frames only.
    ++common.receptions;
    FrameStep step{frame, false, false, false, 0, std::nullopt, start, common, localDay};
    if (common.frames == 0) {
        step.newFrame = true;
    } else if (const CounterStep counter = counterStep(common.lastCounter, frame.counter);
               counter.repeat) {
        // The same counter from another gateway is a copy of the frame, not a repeat.
        step.repeat = frame.counter != common.lastCounter || !rememberGateway(frame.gatewayEui);
    } else {
        step.newFrame = true;
        step.lostBefore = counter.lostBefore;
        step.reset = counter.reset;
        // Measured from the last new frame, so it must be taken before common.last is overwritten
        // below.
        step.gap = std::chrono::duration<double>(frame.time - common.last).count();
    }
    if (step.newFrame) {
        // A new frame empties the gateway list, then its own gateway opens it; otherwise gateways
        // of the previous counter would turn copies into repeats.
        gatewayCount = 0;
        rememberGateway(frame.gatewayEui);
        if (common.frames == 0) {
            common.first = frame.time;
        }
        ++common.frames;
        common.last = frame.time;
        common.lastCounter = frame.counter;
        common.lastIndex = frame.index;
        if (charted) {
            // The device's first frame has no predecessor and so adds no interval point.
            if (step.gap) {
                series[0].add({frame.time, *step.gap});
            }
            if (frame.hasReception) {
                series[1].add({frame.time, double(frame.rssi)});
                series[2].add({frame.time, frame.snr});
            }
        }
    }
    const FrameStep& judged = step;
    for (const auto& check : checks) {
        check->frame(judged);
    }
}

// True when the gateway had not delivered the newest counter yet.
bool PlanJudge::DeviceState::rememberGateway(std::string_view gateway) {
    const std::size_t hash = std::hash<std::string_view>{}(gateway);
    const auto end = gateways.begin() + static_cast<std::ptrdiff_t>(gatewayCount);
    if (std::find(gateways.begin(), end, hash) != end) {
        return false;
    }
    // Once eight gateways are held, a further one is not stored and gets true each time it is
    // asked about.
    if (gatewayCount < gateways.size()) {
        gateways[gatewayCount++] = hash;
    }
    return true;
}

// Parses the data once and lends the same tree to every check. The tree lives only in this call;
// checks get a null pointer when the decode failed, its data is empty, or the data does not parse
// within the node limit.
void PlanJudge::DeviceState::addDecoded(const JudgedDecode& decode) {
    ++common.decoded;
    std::optional<json::TreeNode> tree;
    if (decode.decoded->ok() && !decode.decoded->data.empty()) {
        json::TreeLimits limits;
        limits.nodes = kValueTreeNodes;
        if (auto parsed = json::parseTree(decode.decoded->data, limits); parsed) {
            tree = std::move(parsed).value();
        }
    }
    const DecodeStep step{decode.index, decode.time, *decode.decoded, tree ? &*tree : nullptr};
    for (const auto& check : checks) {
        check->decoded(step);
    }
}

std::shared_ptr<const DeviceVerdict> PlanJudge::DeviceState::verdict(bool finished) {
    // `finished` is not compared here: finish() marks every device changed, which is what discards
    // a verdict made during the run.
    if (!changed && shown) {
        return shown;
    }
    changed = false;
    // A fresh object each time, never an edit of the old one, because earlier callers may still
    // hold that.
    auto verdict = std::make_shared<DeviceVerdict>();
    verdict->eui = std::string(eui);
    verdict->name = entry->name;
    verdict->frames = common.frames;
    verdict->expectations.reserve(checks.size());
    for (const auto& check : checks) {
        ExpectationVerdict one = check->verdict(common, finished);
        // Overrides whatever the check said; counts() applies the same rule, so the tally and the
        // full verdicts agree.
        if (neverHeard(finished)) {
            one.state = VerdictState::Failed;
            one.reason = "未收到";
            one.measured = "未收到";
        }
        verdict->expectations.push_back(std::move(one));
    }
    if (charted) {
        // A copy, so the curves the checks add go into this verdict and do not pile up in the
        // device's own series.
        verdict->series = series;
        for (const auto& check : checks) {
            check->chart(verdict->series);
        }
    }
    shown = std::move(verdict);
    return shown;
}

// What verdict() would count, without its texts.
VerdictCounts PlanJudge::DeviceState::counts(bool finished) const {
    VerdictCounts counts;
    for (const auto& check : checks) {
        counts.add(neverHeard(finished) ? VerdictState::Failed : check->state(common, finished));
    }
    return counts;
}

// Only the first "*" entry takes unnamed devices; a later one is passed over.
PlanJudge::PlanJudge(std::shared_ptr<const Plan> plan) : m_plan(std::move(plan)) {
    for (const PlanDevice& entry : m_plan->devices) {
        if (entry.everyDevice() && m_everyDevice == nullptr) {
            m_everyDevice = &entry;
        }
    }
    reset();
}

PlanJudge::~PlanJudge() = default;

// Devices go before the arena is released, since their strings and checks use its memory. The
// start time is left as it was: restart() sets it through begin().
void PlanJudge::reset() {
    m_index.clear();
    m_countsDue.clear();
    m_devices.clear();
    m_arena.release();
    m_wakeUps = {};
    m_tally = {};
    m_frames = 0;
    m_gateways.clear();
    m_moreGateways = false;
    m_finished = false;
    for (const PlanDevice& entry : m_plan->devices) {
        for (const std::string& eui : entry.euis) {
            addDevice(eui, entry, probe(eui)); // each named once: the file says so
        }
    }
}

PlanJudge::DeviceState& PlanJudge::addDevice(std::string_view eui, const PlanDevice& entry,
                                             const TextIndex::Probe& missing) {
    // Named devices get charts whatever their number. Under "*" the count includes named ones:
    // with 150 named, the first 50 others are charted.
    const bool charted = m_devices.size() < kMaxChartedDevices || !entry.everyDevice();
    DeviceState& device =
        *m_devices.emplace_back(makeInArena<DeviceState>(m_arena, eui, entry, charted, m_arena));
    m_index.insert(missing, static_cast<std::uint32_t>(m_devices.size() - 1));
    // `countsChanged` starts out true, so the device must be in the list from the start:
    // markChanged() would not add it later.
    m_countsDue.push_back(m_devices.size() - 1); // counted once it has a state
    return device;
}

TextIndex::Probe PlanJudge::probe(std::string_view devEui) const {
    return m_index.probe(devEui,
                         [this](std::uint32_t at) { return std::string_view(m_devices[at]->eui); });
}

// The probe that missed is passed on to addDevice(), which saves a second search for the place to
// insert.
std::optional<std::size_t> PlanJudge::deviceFor(std::string_view devEui) {
    const TextIndex::Probe found = probe(devEui);
    if (found.position) {
        return *found.position;
    }
    if (m_everyDevice == nullptr) {
        return std::nullopt;
    }
    addDevice(devEui, *m_everyDevice, found);
    return m_devices.size() - 1;
}

void PlanJudge::markChanged(std::size_t index) {
    DeviceState& device = *m_devices[index];
    device.changed = true;
    // The flag's old value tells whether the device is already listed, which keeps each index in
    // m_countsDue once.
    if (!std::exchange(device.countsChanged, true)) {
        m_countsDue.push_back(index);
    }
}

// A frame or a decode moves deadlines later, never earlier: a wake-up already queued looks
// again when it comes.
void PlanJudge::dataAdded(std::size_t index) {
    markChanged(index);
    if (!m_devices[index]->wakeUp) {
        schedule(index);
    }
}

void PlanJudge::begin(WallSeconds start) {
    m_start = start;
    m_now = start;
    m_started = true;
    // A silence counts from the start for a device not heard yet.
    for (std::size_t i = 0; i < m_devices.size(); ++i) {
        schedule(i);
    }
}

// Takes the earliest deadline of the checks and queues it only if it beats the one queued. With
// 100 queued and 60 now due, both stay in the queue and `wakeUp` becomes 60; advanceTo()
// recognises the 100 as stale.
void PlanJudge::schedule(std::size_t index) {
    DeviceState& device = *m_devices[index];
    std::optional<WallSeconds> due;
    for (const auto& check : device.checks) {
        if (const auto at = check->deadline(m_start, device.common); at && (!due || *at < *due)) {
            due = at;
        }
    }
    if (due && (!device.wakeUp || *due < *device.wakeUp)) {
        device.wakeUp = due;
        m_wakeUps.push({*due, index});
    }
}

void PlanJudge::restart(WallSeconds start) {
    reset();
    begin(start);
}

void PlanJudge::addFrame(const JudgedFrame& frame) {
    if (m_finished) {
        return;
    }
    // The first frame starts a run that begin() did not. With a start of 100, a frame of time 40
    // moves it to 40 and deadlines are worked out again from there.
    if (!m_started || frame.time < m_start) {
        begin(m_started ? std::min(m_start, frame.time) : frame.time);
    }
    ++m_frames;
    m_now = std::max(m_now, frame.time);
    // A gateway already named never sets the flag; only a new one beyond the limit does.
    if (!frame.gatewayEui.empty() && m_gateways.find(frame.gatewayEui) == m_gateways.end()) {
        if (m_gateways.size() < PlanVerdicts::kNamedGateways) {
            m_gateways.emplace(frame.gatewayEui);
        } else {
            m_moreGateways = true;
        }
    }
    // A frame of a device the plan has no place for still counted above, in the frames, the time
    // and the gateways.
    if (const std::optional<std::size_t> device = deviceFor(frame.devEui)) {
        m_devices[*device]->addFrame(frame, m_start, m_days.dayOf(frame.time));
        dataAdded(*device);
    }
}

void PlanJudge::addDecoded(const JudgedDecode& decode) {
    if (m_finished || decode.decoded == nullptr) {
        return;
    }
    // Looks up without adding: a device under "*" exists only after its first frame, so a decode
    // arriving before that is dropped.
    if (const std::optional<std::uint32_t> found = probe(decode.devEui).position) {
        m_devices[*found]->addDecoded(decode);
        dataAdded(*found);
    }
}

void PlanJudge::addDownlink(std::string_view devEui, const DownlinkOutcome& outcome) {
    if (m_finished) {
        return;
    }
    if (const std::optional<std::uint32_t> found = probe(devEui).position) {
        DeviceState& device = *m_devices[*found];
        for (const auto& check : device.checks) {
            check->downlink(outcome);
        }
        markChanged(*found);
        // Called even when a wake-up is queued, unlike after a frame, so that an earlier deadline
        // following the outcome is taken up.
        schedule(*found);
    }
}

void PlanJudge::advanceTo(WallSeconds now) {
    if (m_finished || !m_started || now < m_now) {
        return;
    }
    m_now = now;
    // Due devices are collected first and judged afterwards: schedule() pushes into the same
    // queue, and a deadline still in the past would be popped again by this loop. The comparison
    // is strict, so a deadline equal to `now` waits.
    std::vector<std::size_t> due;
    while (!m_wakeUps.empty() && m_wakeUps.top().at < now) {
        const std::size_t index = m_wakeUps.top().device;
        m_wakeUps.pop();
        DeviceState& device = *m_devices[index];
        if (device.wakeUp && *device.wakeUp < now) { // else stale: a later one is queued
            device.wakeUp.reset();
            due.push_back(index);
        }
    }
    for (const std::size_t index : due) {
        DeviceState& device = *m_devices[index];
        for (const auto& check : device.checks) {
            if (check->time(now, m_start, device.common)) {
                markChanged(index);
            }
        }
        schedule(index);
    }
}

void PlanJudge::finish(WallSeconds end) {
    if (m_finished) {
        return;
    }
    if (!m_started) {
        // A run that never started gets its start at its end, so its length is zero.
        begin(end);
    }
    m_now = std::max(m_now, end);
    for (std::size_t index = 0; index < m_devices.size(); ++index) {
        const DeviceState& device = *m_devices[index];
        for (const auto& check : device.checks) {
            check->finish(m_now, m_start, device.common);
        }
        // Every device is marked, heard or not, because the finished state alone can change a
        // verdict.
        markChanged(index);
    }
    m_finished = true;
}

PlanVerdicts PlanJudge::verdicts(VerdictDetail detail) {
    PlanVerdicts verdicts;
    verdicts.planName = m_plan->name;
    verdicts.start = m_start;
    verdicts.end = m_now;
    verdicts.finished = m_finished;
    verdicts.frames = m_frames;
    verdicts.deviceCount = m_devices.size();
    verdicts.gateways.assign(m_gateways.begin(), m_gateways.end());
    verdicts.moreGateways = m_moreGateways;
    verdicts.detail = detail;
    const bool full = detail == VerdictDetail::Full;
    if (full) {
        verdicts.devices.reserve(m_devices.size());
        for (const auto& device : m_devices) {
            verdicts.devices.push_back(device->verdict(m_finished));
        }
    }
    // Only the devices changed since: a feed of many devices has most of them quiet.
    for (const std::size_t index : m_countsDue) {
        DeviceState& device = *m_devices[index];
        device.countsChanged = false;
        const VerdictCounts now = device.counts(m_finished);
        // Swaps the device's old share of the tally for its new one: if it had one failed
        // expectation and now has two, the total of failed grows by one without a visit to other
        // devices.
        m_tally -= device.counted;
        m_tally += now;
        device.counted = now;
    }
    m_countsDue.clear();
    verdicts.tally = m_tally;
    return verdicts;
}

} // namespace ambrel
