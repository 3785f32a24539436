#pragma once

#include "core/BackgroundWorker.h"
#include "stats/LinkStatistics.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace ambrel {

// Keeps the link statistics on a thread of their own, so that a stream costs the UI thread
// only handing its frames over. Frames and downlinks are gathered on the caller's thread and
// handed over by submit(); the worker folds them in, in the order given, a slice at a time.
// What is shown is read on the worker by ask(), between two slices: a backlog of a million new
// devices never holds up a look at them. Every method is for one thread, the caller's.
class StatisticsWorker {
public:
    using Reader = std::function<void(const LinkStatistics&)>;
    // Frames folded in between two looks at the asks.
    static constexpr std::size_t kSlice = 4096;

    StatisticsWorker();
    ~StatisticsWorker();
    StatisticsWorker(const StatisticsWorker&) = delete;
    StatisticsWorker& operator=(const StatisticsWorker&) = delete;

    // Gathers a frame; its texts are copied.
    void add(const FrameFacts& frame);
    // Gathers a downlink published to a device (see LinkStatistics::addDownlink).
    void addDownlink(std::string_view devEui, int spreadingFactor, std::size_t payloadBytes);
    // Hands what was gathered to the worker.
    void submit();
    // Forgets every frame and downlink, handed over or not.
    void clear();
    // Runs `read` on the worker with the statistics as they are when it runs: after a clear()
    // called before, and before frames handed over that are still waiting to be folded in.
    // Asks run in the order made. False when the worker takes no more tasks.
    bool ask(Reader read);

private:
    // Frames and downlinks in the order given, their texts in one buffer.
    class Gathered {
    public:
        void addFrame(const FrameFacts& frame);
        void addDownlink(std::string_view devEui, int spreadingFactor, std::size_t payloadBytes);
        // Folds entries from `first` on, `count` at most; gives where it stopped.
        std::size_t foldInto(LinkStatistics& statistics, std::size_t first,
                             std::size_t count) const;
        std::size_t size() const { return m_entries.size(); }
        bool empty() const { return m_entries.empty(); }
        void clear();

    private:
        struct Entry {
            FrameFacts frame;        // without its texts: the EUIs are in m_texts, side by side
            std::size_t textsAt = 0; // the device's EUI, then the gateway's
            std::size_t devEuiSize = 0;
            std::size_t gatewaySize = 0;
            bool downlink = false; // then frame.counter is the spreading factor and
                                   // frame.radio.payloadBytes the payload size
        };
        Entry& addEntry(std::string_view devEui, std::string_view gatewayEui);
        std::string m_texts;
        std::vector<Entry> m_entries;
    };

    // What the worker's tasks share with this object. Handed-over batches queue up one by one,
    // so a worker that falls behind never makes a hand-over copy what came before it.
    struct Shared {
        std::mutex mutex;
        std::vector<Gathered> inbox;   // under the mutex
        std::vector<Gathered> spare;   // under the mutex: folded and cleared, for reuse
        std::vector<Reader> asks;      // under the mutex
        bool clearFirst = false;       // under the mutex: forget the statistics before the rest
        bool runPosted = false;        // under the mutex
        std::vector<Gathered> folding; // the worker's: taken from the inbox, oldest first
        std::size_t foldingAt = 0;     // the worker's: the next batch of `folding`
        std::size_t entryAt = 0;       // the worker's: the next entry of that batch
        LinkStatistics statistics;     // the worker's
        // Folds in everything, looking at the asks between slices, until nothing is left.
        void run();
        void foldSlice();
    };
    static constexpr std::size_t kMaxSpare = 4;

    bool postRun();

    Gathered m_gathered; // not yet handed over
    std::shared_ptr<Shared> m_shared;
    BackgroundWorker m_worker;
};

} // namespace ambrel
