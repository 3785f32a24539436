/*
 * Passes events to the judge, frames and decodes also to the figures when those are kept, and
 * frames to the downlink schedule in a live run. Downlinks that fall due wait in a queue per
 * gateway, and takeDueDownlinks releases them against the newest time seen, so addFrame and
 * advanceTo also drive the sending.
 */
#include "plans/PlanEngine.h"

#include <algorithm>

namespace ambrel {

PlanEngine::PlanEngine(std::shared_ptr<const Plan> plan, Options options)
    : m_plan(plan), m_judge(plan), m_figures(plan), m_options(options), m_schedule(plan) {}

void PlanEngine::begin(WallSeconds start) {
    m_judge.begin(start);
}

void PlanEngine::addFrame(const JudgedFrame& frame) {
    // A frame that arrives late with an older time must not move the clock back, or gateways would
    // wait longer for their turn.
    m_now = std::max(m_now, frame.time);
    JudgedFrame keyed = frame;
    keyed.devEui = m_euiKey.of(frame.devEui);
    m_judge.addFrame(keyed);
    if (m_options.keepsFigures) {
        m_figures.addFrame(keyed);
    }
    if (!m_options.sendsDownlinks) {
        return;
    }
    for (DueDownlink& due : m_schedule.addFrame(frame)) {
        auto queue = m_queues.find(due.gatewayEui);
        if (queue == m_queues.end()) {
            queue = m_queues.emplace(due.gatewayEui, std::deque<DueDownlink>()).first;
        }
        queue->second.push_back(std::move(due));
        ++m_waiting;
    }
}

void PlanEngine::addDecoded(const JudgedDecode& decode) {
    JudgedDecode keyed = decode;
    keyed.devEui = m_euiKey.of(decode.devEui);
    m_judge.addDecoded(keyed);
    if (m_options.keepsFigures) {
        m_figures.addDecoded(keyed);
    }
}

void PlanEngine::addDownlink(std::string_view devEui, const DownlinkOutcome& outcome) {
    m_judge.addDownlink(m_euiKey.of(devEui), outcome);
}

void PlanEngine::advanceTo(WallSeconds now) {
    m_now = std::max(m_now, now);
    m_judge.advanceTo(now);
}

void PlanEngine::finish(WallSeconds end) {
    m_judge.finish(end);
}

void PlanEngine::restart(WallSeconds start) {
    m_judge.restart(start);
    m_figures = RunFigures(m_plan);
    m_schedule.restart();
    m_queues.clear();
    m_nextTurn.clear();
    m_waiting = 0;
    m_now = start;
}

std::vector<DueDownlink> PlanEngine::takeDueDownlinks() {
    const WallSeconds now = m_now;
    std::vector<DueDownlink> due;
    if (m_waiting == 0) {
        return due;
    }
    const auto interval = m_plan->downlinkInterval;
    for (auto& [gateway, queue] : m_queues) {
        if (queue.empty()) {
            continue;
        }
        auto turn = m_nextTurn.find(gateway);
        if (turn != m_nextTurn.end() && now < turn->second) {
            continue;
        }
        // One downlink at most leaves a gateway per call, and its next turn counts from this call:
        // with an interval of 1 s, a take at 10.4 s opens the next at 11.4 s, however long the
        // queue had waited.
        due.push_back(std::move(queue.front()));
        queue.pop_front();
        --m_waiting;
        m_nextTurn.insert_or_assign(gateway, now + interval);
    }
    return due;
}

} // namespace ambrel
