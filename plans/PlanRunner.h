#pragma once

#include "codecs/DecodedPayload.h"
#include "core/BackgroundWorker.h"
#include "plans/Checks.h"
#include "plans/PlanJudge.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ambrel {

// Judges a plan on a thread of its own, so a stream costs the caller only handing its frames
// over. Frames and decoded payloads are gathered on the caller's thread (their texts copied)
// and handed over by submit(); the worker judges them in the order given. The verdicts are a
// copy, asked for with requestVerdicts(). Every method is for one thread, the caller's.
class PlanRunner {
public:
    using VerdictsDone = std::function<void(PlanVerdicts)>;

    explicit PlanRunner(std::shared_ptr<const Plan> plan);
    ~PlanRunner();
    PlanRunner(const PlanRunner&) = delete;
    PlanRunner& operator=(const PlanRunner&) = delete;

    void begin(WallSeconds start);
    void addFrame(const JudgedFrame& frame);
    void addDecoded(std::int64_t index, std::string_view devEui, WallSeconds time,
                    const DecodedPayload& decoded);
    // A downlink the plan asked for went out (or could not), after the frames handed over.
    void addDownlink(std::string_view devEui, DownlinkOutcome outcome);
    // Hands what was gathered to the worker.
    void submit();
    void advanceTo(WallSeconds now);
    // Ends the run at `end` (the newest frame's time when that is later).
    void finish(WallSeconds end);
    // Forgets every frame, handed over or not: the run starts again at `start`.
    void restart(WallSeconds start);
    // Runs `done` on the worker with the verdicts, once everything handed over is judged; also
    // when this object is gone by then (nobody waits for the worker).
    bool requestVerdicts(VerdictDetail detail, VerdictsDone done);

private:
    struct Gathered {
        struct Frame {
            JudgedFrame frame; // without its texts: they are in `texts`
            std::size_t textsAt = 0;
        };
        struct Decoded {
            std::int64_t index = 0;
            std::string devEui;
            WallSeconds time{};
            DecodedPayload payload;
        };
        std::string texts;
        std::vector<Frame> frames;
        std::vector<Decoded> decoded;

        bool empty() const { return frames.empty() && decoded.empty(); }
        void judge(PlanJudge& judge) const;
    };
    using Task = std::function<void(PlanJudge&)>;
    // What the worker shares with this object. Tasks queue in an inbox drained by one worker
    // task at a time, so a judge that falls behind never makes a hand-over wait or fail.
    struct Shared {
        explicit Shared(std::shared_ptr<const Plan> plan) : judge(std::move(plan)) {}
        std::mutex mutex;
        std::vector<Task> inbox;  // under the mutex
        bool drainPosted = false; // under the mutex
        PlanJudge judge;          // the worker's
        void drain();
    };

    bool post(Task task);

    Gathered m_gathered;
    std::shared_ptr<Shared> m_shared;
    BackgroundWorker m_worker;
};

} // namespace ambrel
