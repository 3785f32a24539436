#pragma once

#include "capture/CaptureReader.h"
#include "codecs/CodecSet.h"
#include "core/Cancellation.h"
#include "frames/Tesk.h"
#include "plans/Checks.h"
#include "plans/DownlinkSchedule.h"
#include "plans/PlanJudge.h"
#include "plans/RunFigures.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace ambrel {

// The judging of one plan without a window: frames in arrival order, each decoded by the codecs
// (when a rule matches it) and judged, with its arrival number counted from 1.
class PlanCheck {
public:
    // With `figures`, it also keeps the run's figures for a comparison with a baseline.
    PlanCheck(std::shared_ptr<const Plan> plan, std::unique_ptr<CodecSet> codecs,
              bool figures = false);

    // Live runs: the plan's downlinks go out through `send` when due, and what became of each
    // is judged after the frame that made it due.
    using DownlinkSender = std::function<DownlinkOutcome(const DueDownlink&)>;
    void setDownlinkSender(DownlinkSender send);
    // Judges the rows of a batch in order.
    void addFrames(const FrameBatch& batch);
    PlanJudge& judge() { return m_judge; }
    // The figures of the run, for a comparison with a baseline.
    const RunFigures& figures() const { return m_figures; }
    std::uint64_t frames() const { return static_cast<std::uint64_t>(m_index); }
    // The reception time of the newest frame.
    WallSeconds lastTime() const { return m_lastTime; }

private:
    std::shared_ptr<const Plan> m_plan;
    PlanJudge m_judge;
    RunFigures m_figures;
    bool m_keepFigures;
    std::unique_ptr<CodecSet> m_codecs;
    DownlinkSender m_send;
    std::unique_ptr<DownlinkSchedule> m_schedule;
    std::int64_t m_index = 0;
    WallSeconds m_lastTime{};
};

// Called now and then with the bytes read of the file.
using CaptureProgress = std::function<void(std::uint64_t bytesRead, std::uint64_t fileSize)>;

// Reads a capture (or a file of one uplink body per line) and hands its frames to `onBatch` in
// file order, on the calling thread; the lines are decoded on every core meanwhile. Bad lines
// and bodies that do not decode are counted, not judged.
Result<CaptureReadSummary> readCaptureFrames(const std::string& path,
                                             const std::function<void(const FrameBatch&)>& onBatch,
                                             const CaptureProgress& progress,
                                             const Cancellation& cancel);

} // namespace ambrel
