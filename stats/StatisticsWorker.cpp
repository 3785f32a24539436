/*
 * Carries frames and downlinks from the caller's thread to a worker in batches. submit() puts the
 * gathered batch in the inbox and postRun() sees to it that a run task is there; run() takes the
 * inbox whole, folds it in slices and returns emptied batches through `spare`. Each pass of run()
 * clears first if asked to, then answers the asks, then folds one slice. The mutex guards what
 * both threads touch, while the statistics and the folding position are used by the run task
 * alone.
 */
#include "stats/StatisticsWorker.h"

#include <algorithm>
#include <malloc.h>
#include <utility>

namespace ambrel {

StatisticsWorker::Gathered::Entry&
StatisticsWorker::Gathered::addEntry(std::string_view devEui, std::string_view gatewayEui) {
    Entry& entry = m_entries.emplace_back();
    // An offset, not a view, since the buffer may move as it grows.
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
    // The copied views still point at the caller's texts, which may be gone when the worker gets
    // to the entry.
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

std::size_t StatisticsWorker::Gathered::foldInto(LinkStatistics& statistics, std::size_t first,
                                                 std::size_t count) const {
    const std::string_view texts = m_texts;
    const std::size_t end = std::min(m_entries.size(), first + count);
    for (std::size_t i = first; i < end; ++i) {
        const Entry& entry = m_entries[i];
        FrameFacts frame = entry.frame;
        // The views are rebuilt on this batch's buffer for the length of the call; the statistics
        // copy an EUI when they first see it.
        frame.devEui = texts.substr(entry.textsAt, entry.devEuiSize);
        if (entry.downlink) {
            statistics.addDownlink(frame.devEui, static_cast<int>(frame.counter),
                                   frame.radio.payloadBytes);
            continue;
        }
        frame.gatewayEui = texts.substr(entry.textsAt + entry.devEuiSize, entry.gatewaySize);
        statistics.add(frame);
    }
    return end;
}

void StatisticsWorker::Gathered::clear() {
    m_texts.clear();
    m_entries.clear();
}

void StatisticsWorker::Shared::run() {
    for (;;) {
        std::vector<Reader> reading;
        std::vector<Gathered> forgotten; // freed outside the lock
        bool forget = false;
        {
            const std::lock_guard lock(mutex);
            std::swap(asks, reading);
            // Taken together with the asks, so a reader that was already waiting when clear() was
            // called sees the emptied statistics too.
            forget = std::exchange(clearFirst, false);
            if (forget) {
                // Batches taken before the clear; the inbox holds only those after it.
                std::swap(folding, forgotten);
                foldingAt = 0;
                entryAt = 0;
            }
            if (foldingAt == folding.size()) {
                // Folded batches go back for reuse; the inbox is taken whole.
                for (Gathered& gathered : folding) {
                    if (spare.size() < kMaxSpare) {
                        gathered.clear();
                        spare.push_back(std::move(gathered));
                    }
                }
                folding.clear();
                std::swap(inbox, folding);
                foldingAt = 0;
                entryAt = 0;
            }
            // The flag drops under the same lock that found nothing to do, so work put in
            // afterwards finds it false and posts a new task. After a clear the pass must go on,
            // as the statistics themselves are emptied only below.
            if (!forget && reading.empty() && folding.empty()) {
                runPosted = false;
                return;
            }
        }
        if (forget) {
            forgotten.clear();
            statistics.clear();
            // What a million devices took goes back to the system, not only to malloc's lists.
            ::malloc_trim(0);
        }
        // Run outside the lock, so the caller can go on submitting while a reader takes its time.
        for (const Reader& read : reading) {
            read(statistics);
        }
        foldSlice();
    }
}

void StatisticsWorker::Shared::foldSlice() {
    // A slice may span batches: of two with 3000 and 2000 entries it takes the first whole and
    // 1096 of the second, and the next slice goes on from entry 1096.
    std::size_t left = kSlice;
    while (left > 0 && foldingAt < folding.size()) {
        const Gathered& gathered = folding[foldingAt];
        const std::size_t end = gathered.foldInto(statistics, entryAt, left);
        left -= end - entryAt;
        entryAt = end;
        if (entryAt == gathered.size()) {
            ++foldingAt;
            entryAt = 0;
        }
    }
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
        // The batch just moved from must be replaced before the next add(); a spare one brings the
        // room it grew earlier.
        if (m_shared->spare.empty()) {
            m_gathered = Gathered();
        } else {
            m_gathered = std::move(m_shared->spare.back());
            m_shared->spare.pop_back();
        }
    }
    postRun();
}

void StatisticsWorker::clear() {
    m_gathered.clear();
    std::vector<Gathered> forgotten; // freed outside the lock
    {
        const std::lock_guard lock(m_shared->mutex);
        // Batches the worker has already taken are dropped by run() when it sees the flag; those
        // submitted later land in the emptied inbox and are kept.
        std::swap(m_shared->inbox, forgotten);
        m_shared->clearFirst = true;
    }
    postRun();
}

bool StatisticsWorker::ask(Reader read) {
    {
        const std::lock_guard lock(m_shared->mutex);
        m_shared->asks.push_back(std::move(read));
    }
    return postRun();
}

// One run task at most is ever queued: it takes whatever is waiting when it runs, and ends
// when nothing is.
bool StatisticsWorker::postRun() {
    {
        const std::lock_guard lock(m_shared->mutex);
        // If the flag was already set, the queued or running task looks at the shared lists again
        // before it ends, and so finds this work.
        if (std::exchange(m_shared->runPosted, true)) {
            return true;
        }
    }
    if (m_worker.post([shared = m_shared] { shared->run(); })) {
        return true;
    }
    const std::lock_guard lock(m_shared->mutex);
    m_shared->runPosted = false; // closed: nothing runs any more
    // Waiting readers are dropped without being run, which ask() reports by returning false.
    m_shared->asks.clear();
    return false;
}

} // namespace ambrel
