#pragma once

#include "frames/Tesk.h"
#include "messages/DecodedPayload.h"
#include "plans/PlanEngine.h"

#include <QFuture>
#include <QThreadPool>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ambrel {

// A decoded payload of a frame, as the runner takes it over.
struct DecodedForPlan {
    std::int64_t index = 0; // arrival number of the frame
    std::string devEui;
    WallSeconds time{};
    DecodedPayload payload;
};

// Runs a plan's engine on a thread of its own, so that judging costs the threads that hand
// frames over only the handing: the window's UI thread, or ambrel-check's reader. Any thread may
// hand things over (one at a time); they are judged in the order handed over. Verdicts come as a
// future; due downlinks go to the handler, on the runner's thread.
//
// The inbox is bounded by the frames waiting in it: a caller that may wait (a file's reader)
// waits for room; one that may not (the UI thread) has frames over the bound left unjudged and
// counted, and the verdicts say so.
class PlanRunner {
public:
    using DueHandler = std::function<void(std::vector<DueDownlink>)>;
    static constexpr std::size_t kMaxWaitingFrames = 1'000'000;

    PlanRunner(std::shared_ptr<const Plan> plan, PlanEngine::Options options,
               DueHandler onDue = {});
    // What is queued is dropped; the task under way ends first, so no work outlives the runner.
    ~PlanRunner();
    PlanRunner(const PlanRunner&) = delete;
    PlanRunner& operator=(const PlanRunner&) = delete;

    void begin(WallSeconds start);
    // Rows of a batch, the first with arrival number `firstIndex`. Their texts are copied.
    void addBatch(const FrameBatch& batch, std::int64_t firstIndex);
    void addDecoded(std::vector<DecodedForPlan> decoded);
    // A downlink the plan asked for went out (or could not), after the frames handed over.
    void addDownlink(std::string devEui, DownlinkOutcome outcome);
    void advanceTo(WallSeconds now);
    // Ends the run at `end` (the newest frame's time when that is later).
    void finish(WallSeconds end);
    // Forgets every frame, handed over or not: the run starts again at `start`.
    void restart(WallSeconds start);
    // The verdicts once everything handed over before has been judged.
    QFuture<PlanVerdicts> verdicts(VerdictDetail detail);
    // The run's figures (kept with PlanEngine::Options::keepsFigures), likewise.
    QFuture<RunFigures> figures();
    // Blocks until the inbox has room for `frames` more; for callers that may wait.
    void waitForRoom(std::size_t frames);
    // Blocks until everything handed over has been judged; for callers that may wait.
    void waitUntilJudged();
    // Frames left unjudged because the inbox was full.
    std::uint64_t unjudged() const;

private:
    using Task = std::function<void(PlanEngine&)>;
    struct Gathered;

    void post(Task task, std::size_t frames = 0);
    void drain();

    PlanEngine m_engine; // the runner's thread's
    DueHandler m_onDue;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::pair<Task, std::size_t>> m_inbox; // tasks and the frames each holds
    std::size_t m_waitingFrames = 0;
    std::uint64_t m_unjudged = 0;
    bool m_draining = false; // a drain is queued or running
    QThreadPool m_pool;      // last: it is gone, and its thread with it, before what it uses
};

} // namespace ambrel
