/*
 * Turns each call into a task for one plan engine and runs the tasks in order on a single pool
 * thread. A call puts its task in the inbox and starts a drain when none is active; the drain
 * swaps the inbox out, runs what it held and looks again until it finds nothing. The mutex guards
 * the inbox, its counts and the draining flag, but is not held while a task runs. Verdicts and
 * figures return through futures.
 */
#include "plans/PlanRunner.h"

#include "plans/FrameJudging.h"

#include <QPromise>
#include <utility>

namespace ambrel {

// A batch's rows as the judge needs them, with their texts copied out of the batch.
struct PlanRunner::Gathered {
    std::string texts;
    std::vector<JudgedFrame> frames; // their texts' views are offsets into `texts` until judged

    // Takes just the sizes from the stored views, as their pointers still lead into the batch.
    // With 16-character texts, frame 0 reads at 0 and 16, and frame 1 starts at 32.
    void judge(PlanEngine& engine) const {
        const std::string_view all(texts);
        std::size_t at = 0;
        for (JudgedFrame frame : frames) {
            const std::size_t device = frame.devEui.size();
            const std::size_t gateway = frame.gatewayEui.size();
            frame.devEui = all.substr(at, device);
            frame.gatewayEui = all.substr(at + device, gateway);
            at += device + gateway;
            engine.addFrame(frame);
        }
    }
};

PlanRunner::PlanRunner(std::shared_ptr<const Plan> plan, PlanEngine::Options options,
                       DueHandler onDue)
    : m_engine(std::move(plan), options), m_onDue(std::move(onDue)) {
    m_pool.setMaxThreadCount(1);
}

PlanRunner::~PlanRunner() {
    {
        const std::lock_guard lock(m_mutex);
        m_inbox.clear();
        m_waitingFrames = 0;
    }
    // Waits without the lock, which the drain needs to see the empty inbox and end. Tasks it has
    // already swapped out still run.
    m_pool.waitForDone();
}

void PlanRunner::post(Task task, std::size_t frames) {
    {
        const std::lock_guard lock(m_mutex);
        // A batch is refused whole: with 999,990 waiting, 10 more fit, but 20 are counted as
        // unjudged. Tasks without frames are never refused.
        if (frames > 0 && m_waitingFrames + frames > kMaxWaitingFrames) {
            m_unjudged += frames;
            return;
        }
        m_inbox.emplace_back(std::move(task), frames);
        m_waitingFrames += frames;
        // An active drain will find this task, because it clears the flag only under this lock and
        // with the inbox empty.
        if (std::exchange(m_draining, true)) {
            return;
        }
    }
    m_pool.start([this] { drain(); });
}

void PlanRunner::drain() {
    for (;;) {
        std::vector<std::pair<Task, std::size_t>> tasks;
        {
            const std::lock_guard lock(m_mutex);
            if (m_inbox.empty()) {
                m_draining = false;
                m_changed.notify_all();
                return;
            }
            std::swap(tasks, m_inbox);
        }
        for (auto& [task, frames] : tasks) {
            task(m_engine);
            if (frames > 0) {
                const std::lock_guard lock(m_mutex);
                // Lowered only after the task, so swapped-out frames still fill the bound. The
                // minimum keeps the unsigned count from wrapping when a restart has zeroed it
                // meanwhile.
                m_waitingFrames -= std::min(m_waitingFrames, frames);
                m_changed.notify_all();
            }
        }
        // Called without the lock, so the handler may post again, and before the next look at the
        // inbox, so waitUntilJudged covers it.
        if (m_onDue) {
            if (std::vector<DueDownlink> due = m_engine.takeDueDownlinks(); !due.empty()) {
                m_onDue(std::move(due));
            }
        }
    }
}

void PlanRunner::begin(WallSeconds start) {
    post([start](PlanEngine& engine) { engine.begin(start); });
}

void PlanRunner::addBatch(const FrameBatch& batch, std::int64_t firstIndex) {
    if (batch.rows.empty()) {
        return;
    }
    auto gathered = std::make_shared<Gathered>();
    gathered->frames.reserve(batch.rows.size());
    for (std::size_t i = 0; i < batch.rows.size(); ++i) {
        const JudgedFrame frame = judgedFrame(batch, i, firstIndex + static_cast<std::int64_t>(i));
        gathered->texts.append(frame.devEui).append(frame.gatewayEui);
        gathered->frames.push_back(frame);
    }
    const std::size_t frames = gathered->frames.size();
    post([gathered = std::move(gathered)](PlanEngine& engine) { gathered->judge(engine); }, frames);
}

void PlanRunner::addDecoded(std::vector<DecodedForPlan> decoded) {
    if (decoded.empty()) {
        return;
    }
    post([decoded = std::make_shared<std::vector<DecodedForPlan>>(std::move(decoded))](
             PlanEngine& engine) {
        for (const DecodedForPlan& one : *decoded) {
            engine.addDecoded({one.index, one.devEui, one.time, &one.payload});
        }
    });
}

void PlanRunner::addDownlink(std::string devEui, DownlinkOutcome outcome) {
    post([devEui = std::move(devEui), outcome = std::move(outcome)](PlanEngine& engine) {
        engine.addDownlink(devEui, outcome);
    });
}

void PlanRunner::advanceTo(WallSeconds now) {
    post([now](PlanEngine& engine) { engine.advanceTo(now); });
}

void PlanRunner::finish(WallSeconds end) {
    post([end](PlanEngine& engine) { engine.finish(end); });
}

// What waits in the inbox goes too: it was handed over before the restart.
void PlanRunner::restart(WallSeconds start) {
    {
        const std::lock_guard lock(m_mutex);
        m_inbox.clear();
        m_waitingFrames = 0;
        m_unjudged = 0;
        m_changed.notify_all();
    }
    // Queued behind tasks the drain has already taken, so whatever they add to the engine is
    // forgotten too.
    post([start](PlanEngine& engine) { engine.restart(start); });
}

QFuture<PlanVerdicts> PlanRunner::verdicts(VerdictDetail detail) {
    // std::function needs a copyable target and QPromise can only be moved, hence the shared
    // pointer.
    auto promise = std::make_shared<QPromise<PlanVerdicts>>();
    QFuture<PlanVerdicts> future = promise->future();
    promise->start();
    post([promise, detail, this](PlanEngine& engine) {
        PlanVerdicts verdicts = engine.verdicts(detail);
        // Takes the mutex, which the drain does not hold here. Frames refused between the call and
        // this moment are counted too.
        verdicts.unjudgedFrames = unjudged();
        promise->addResult(std::move(verdicts));
        promise->finish();
    });
    return future;
}

QFuture<RunFigures> PlanRunner::figures() {
    auto promise = std::make_shared<QPromise<RunFigures>>();
    QFuture<RunFigures> future = promise->future();
    promise->start();
    post([promise](PlanEngine& engine) {
        promise->addResult(engine.figures());
        promise->finish();
    });
    return future;
}

void PlanRunner::waitForRoom(std::size_t frames) {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] {
        // The zero case is for a request above the bound, which would otherwise wait forever.
        return m_waitingFrames == 0 || m_waitingFrames + frames <= kMaxWaitingFrames;
    });
}

void PlanRunner::waitUntilJudged() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return !m_draining; });
}

std::uint64_t PlanRunner::unjudged() const {
    const std::lock_guard lock(m_mutex);
    return m_unjudged;
}

} // namespace ambrel
