#include "stats/StatisticsWorker.h"

#include <malloc.h>
#include <utility>

namespace ambrel {

StatisticsWorker::Gathered::Entry&
StatisticsWorker::Gathered::addEntry(std::string_view devEui, std::string_view gatewayEui) {
    Entry& entry = m_entries.emplace_back();
    entry.textsAt = m_texts.size();
    entry.devEuiSize = devEui.size();
    entry.gatewaySize = gatewayEui.size();
    m_texts.append(devEui);
    m_texts.append(gatewayEui);
    return entry;
}

void StatisticsWorker::Gathered::addFrame(const FrameFacts& frame) {
    Entry& entry = addEntry(frame.devEui, frame.gatewayEui);
    entry.frame = frame;
    entry.frame.devEui = {};
    entry.frame.gatewayEui = {};
}

void StatisticsWorker::Gathered::addDownlink(std::string_view devEui, int spreadingFactor,
                                             std::size_t payloadBytes) {
    Entry& entry = addEntry(devEui, {});
    entry.downlink = true;
    entry.frame.counter = static_cast<std::uint32_t>(spreadingFactor);
    entry.frame.radio.payloadBytes = static_cast<std::uint32_t>(payloadBytes);
}

void StatisticsWorker::Gathered::foldInto(LinkStatistics& statistics) const {
    const std::string_view texts = m_texts;
    for (const Entry& entry : m_entries) {
        FrameFacts frame = entry.frame;
        frame.devEui = texts.substr(entry.textsAt, entry.devEuiSize);
        if (entry.downlink) {
            statistics.addDownlink(frame.devEui, static_cast<int>(frame.counter),
                                   frame.radio.payloadBytes);
            continue;
        }
        frame.gatewayEui = texts.substr(entry.textsAt + entry.devEuiSize, entry.gatewaySize);
        statistics.add(frame);
    }
}

void StatisticsWorker::Gathered::clear() {
    m_texts.clear();
    m_entries.clear();
}

void StatisticsWorker::Shared::fold() {
    bool forget = false;
    {
        const std::lock_guard lock(mutex);
        std::swap(inbox, folding);
        forget = std::exchange(clearFirst, false);
        foldPosted = false;
    }
    if (forget) {
        statistics.clear();
        // What a million devices took goes back to the system, not only to malloc's free lists.
        ::malloc_trim(0);
    }
    for (Gathered& gathered : folding) {
        gathered.foldInto(statistics);
        gathered.clear();
    }
    const std::lock_guard lock(mutex);
    while (!folding.empty() && spare.size() < kMaxSpare) {
        spare.push_back(std::move(folding.back()));
        folding.pop_back();
    }
    folding.clear();
}

StatisticsWorker::StatisticsWorker() : m_shared(std::make_shared<Shared>()) {}

StatisticsWorker::~StatisticsWorker() {
    m_worker.close(std::chrono::milliseconds(0)); // its tasks share what they use
}

void StatisticsWorker::add(const FrameFacts& frame) {
    m_gathered.addFrame(frame);
}

void StatisticsWorker::addDownlink(std::string_view devEui, int spreadingFactor,
                                   std::size_t payloadBytes) {
    m_gathered.addDownlink(devEui, spreadingFactor, payloadBytes);
}

void StatisticsWorker::submit() {
    if (m_gathered.empty()) {
        return;
    }
    {
        const std::lock_guard lock(m_shared->mutex);
        m_shared->inbox.push_back(std::move(m_gathered));
        if (m_shared->spare.empty()) {
            m_gathered = Gathered();
        } else {
            m_gathered = std::move(m_shared->spare.back());
            m_shared->spare.pop_back();
        }
    }
    postFold();
}

void StatisticsWorker::clear() {
    m_gathered.clear();
    std::vector<Gathered> forgotten; // freed outside the lock
    {
        const std::lock_guard lock(m_shared->mutex);
        std::swap(m_shared->inbox, forgotten);
        m_shared->clearFirst = true;
    }
    postFold();
}

// One fold task at most is ever queued: it takes whatever is in the inbox when it runs.
void StatisticsWorker::postFold() {
    {
        const std::lock_guard lock(m_shared->mutex);
        if (std::exchange(m_shared->foldPosted, true)) {
            return;
        }
    }
    if (!m_worker.post([shared = m_shared] { shared->fold(); })) {
        const std::lock_guard lock(m_shared->mutex);
        m_shared->foldPosted = false; // closed: nothing folds any more
    }
}

bool StatisticsWorker::requestCopy(std::string chartedDevice, CopyDone done) {
    return m_worker.post(
        [shared = m_shared, chartedDevice = std::move(chartedDevice), done = std::move(done)] {
            shared->fold();
            done(std::make_shared<LinkStatistics>(shared->statistics.copyToShow(chartedDevice)));
        });
}

} // namespace ambrel
