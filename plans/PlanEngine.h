#pragma once

#include "core/EuiKey.h"
#include "plans/DownlinkSchedule.h"
#include "plans/PlanJudge.h"
#include "plans/RunFigures.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ambrel {

// The one engine a test plan runs on, in the window and in ambrel-check alike: frames, decoded
// results, what became of downlinks and the passing of time go in; verdicts and the downlinks
// that are due come out. Live and recorded frames are judged the same way, with their own times.
// Due downlinks leave each gateway the plan's downlink interval apart. Not thread-safe: one
// thread at a time (PlanRunner runs it on a thread of its own).
class PlanEngine {
public:
    struct Options {
        bool sendsDownlinks = false; // a live run: the plan's downlinks come due
        bool keepsFigures = false;   // for a comparison with a baseline
    };

    PlanEngine(std::shared_ptr<const Plan> plan, Options options);

    void begin(WallSeconds start);
    void addFrame(const JudgedFrame& frame);
    void addDecoded(const JudgedDecode& decode);
    void addDownlink(std::string_view devEui, const DownlinkOutcome& outcome);
    void advanceTo(WallSeconds now);
    void finish(WallSeconds end);
    void restart(WallSeconds start);

    // The due downlinks whose turn has come by the newest time the engine knows (of a frame, or
    // of advanceTo), in the order they came due.
    std::vector<DueDownlink> takeDueDownlinks();
    // How many are due but waiting for their gateway's turn.
    std::size_t waitingDownlinks() const { return m_waiting; }

    PlanVerdicts verdicts(VerdictDetail detail = VerdictDetail::Full) {
        return m_judge.verdicts(detail);
    }
    const RunFigures& figures() const { return m_figures; }
    const Plan& plan() const { return m_judge.plan(); }
    std::uint64_t frames() const { return m_judge.frames(); }
    std::size_t devices() const { return m_judge.devices(); }

private:
    std::shared_ptr<const Plan> m_plan;
    PlanJudge m_judge;
    RunFigures m_figures;
    Options m_options;
    DownlinkSchedule m_schedule;
    EuiKey m_euiKey;
    // Due downlinks by gateway, each queue in the order they came due, and when each gateway
    // may send next.
    std::map<std::string, std::deque<DueDownlink>, std::less<>> m_queues;
    std::map<std::string, WallSeconds, std::less<>> m_nextTurn;
    std::size_t m_waiting = 0;
    WallSeconds m_now{};
};

} // namespace ambrel
