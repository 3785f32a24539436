#include "plans/PlanRunner.h"

#include "plans/Checks.h"

#include <utility>

namespace ambrel {

void PlanRunner::Gathered::judge(PlanJudge& judge) const {
    for (const Frame& gathered : frames) {
        JudgedFrame frame = gathered.frame;
        const std::string_view all(texts);
        frame.devEui = all.substr(gathered.textsAt, frame.devEui.size());
        frame.gatewayEui =
            all.substr(gathered.textsAt + frame.devEui.size(), frame.gatewayEui.size());
        judge.addFrame(frame);
    }
    for (const Decoded& one : decoded) {
        judge.addDecoded({one.index, one.devEui, one.time, &one.payload});
    }
}

PlanRunner::PlanRunner(std::shared_ptr<const Plan> plan)
    : m_shared(std::make_shared<Shared>(std::move(plan))) {}

// Judging still queued ends on its own: its tasks share what they use, and what they hand back
// goes nowhere once the caller is gone. Nobody waits for it.
PlanRunner::~PlanRunner() {
    m_worker.close(std::chrono::milliseconds(0));
}

void PlanRunner::Shared::drain() {
    std::vector<Task> tasks;
    {
        const std::lock_guard lock(mutex);
        std::swap(tasks, inbox);
        drainPosted = false;
    }
    for (const Task& task : tasks) {
        task(judge);
    }
}

bool PlanRunner::post(Task task) {
    {
        const std::lock_guard lock(m_shared->mutex);
        m_shared->inbox.push_back(std::move(task));
        if (std::exchange(m_shared->drainPosted, true)) {
            return true;
        }
    }
    return m_worker.post([shared = m_shared] { shared->drain(); });
}

void PlanRunner::begin(WallSeconds start) {
    post([start](PlanJudge& judge) { judge.begin(start); });
}

void PlanRunner::addFrame(const JudgedFrame& frame) {
    Gathered::Frame gathered{frame, m_gathered.texts.size()};
    // The views keep their sizes, to cut the texts out again on the worker.
    gathered.frame.devEui = std::string_view(nullptr, frame.devEui.size());
    gathered.frame.gatewayEui = std::string_view(nullptr, frame.gatewayEui.size());
    m_gathered.texts.append(frame.devEui).append(frame.gatewayEui);
    m_gathered.frames.push_back(gathered);
}

void PlanRunner::addDecoded(std::int64_t index, std::string_view devEui, WallSeconds time,
                            const DecodedPayload& decoded) {
    m_gathered.decoded.push_back({index, std::string(devEui), time, decoded});
}

void PlanRunner::submit() {
    if (m_gathered.empty()) {
        return;
    }
    post([gathered = std::make_shared<Gathered>(std::move(m_gathered))](PlanJudge& judge) {
        gathered->judge(judge);
    });
    m_gathered = {};
}

void PlanRunner::addDownlink(std::string_view devEui, DownlinkOutcome outcome) {
    submit(); // judged after the frames before it
    post([devEui = std::string(devEui), outcome = std::move(outcome)](PlanJudge& judge) {
        judge.addDownlink(devEui, outcome);
    });
}

void PlanRunner::advanceTo(WallSeconds now) {
    submit();
    post([now](PlanJudge& judge) { judge.advanceTo(now); });
}

void PlanRunner::finish(WallSeconds end) {
    submit();
    post([end](PlanJudge& judge) { judge.finish(end); });
}

// What waits in the inbox goes too: it was gathered before the restart.
void PlanRunner::restart(WallSeconds start) {
    m_gathered = {};
    {
        const std::lock_guard lock(m_shared->mutex);
        m_shared->inbox.clear();
    }
    post([start](PlanJudge& judge) { judge.restart(start); });
}

bool PlanRunner::requestVerdicts(VerdictDetail detail, VerdictsDone done) {
    submit();
    return post(
        [detail, done = std::move(done)](PlanJudge& judge) { done(judge.verdicts(detail)); });
}

} // namespace ambrel
