#pragma once

#include "core/Time.h"
#include "stats/Airtime.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

namespace ambrel {

// Airtime within the hour that ends at the newest frame, kept in 10-second buckets: constant
// time per frame and at most 361 buckets, however many frames.
class AirtimeWindow {
public:
    static constexpr std::chrono::hours kSpan{1};
    static constexpr std::chrono::seconds kBucket{10};

    void add(WallSeconds time, std::chrono::microseconds airtime);
    std::chrono::microseconds total() const { return m_total; }
    // The share of the hour spent on air.
    double dutyCycle() const;

private:
    struct Bucket {
        std::int64_t number; // of the 10-second span since the epoch
        std::chrono::microseconds airtime;
    };
    // Oldest first. A vector, not a deque: an empty one costs nothing (a deque takes half a
    // kilobyte at once, for every device), and the oldest go at most once per bucket.
    std::vector<Bucket> m_buckets;
    std::chrono::microseconds m_total{};
};

// Counts of frames per key (a frequency, a channel), kept as frames arrive: a short vector in
// key order, since a device or gateway uses a handful of them, and an empty one costs nothing.
class FrameCounts {
public:
    using Entry = std::pair<std::int64_t, std::uint64_t>;

    FrameCounts() = default;
    FrameCounts(std::initializer_list<Entry> entries) {
        for (const Entry& entry : entries) {
            (*this)[entry.first] += entry.second;
        }
    }
    std::uint64_t& operator[](std::int64_t key) {
        const auto at =
            std::lower_bound(m_counts.begin(), m_counts.end(), key,
                             [](const Entry& entry, std::int64_t k) { return entry.first < k; });
        if (at != m_counts.end() && at->first == key) {
            return at->second;
        }
        return m_counts.insert(at, {key, 0})->second;
    }
    std::size_t size() const { return m_counts.size(); }
    bool empty() const { return m_counts.empty(); }
    auto begin() const { return m_counts.begin(); }
    auto end() const { return m_counts.end(); }
    bool operator==(const FrameCounts&) const = default;

private:
    std::vector<Entry> m_counts; // by key
};

// How a device used the air: its time on air (in all, in the last hour against the 1 % duty
// cycle, today against a daily budget), its spreading factors and frequencies, and the
// downlinks sent to it.
struct DeviceRadio {
    static constexpr double kDutyCycleLimit = 0.01;
    static constexpr std::chrono::seconds kDailyBudget{30};

    std::chrono::microseconds airtime{};
    std::uint64_t framesWithoutAirtime = 0; // not LoRa, or no coding rate
    AirtimeWindow lastHour;
    std::int64_t today = 0; // the local day of the newest frame
    std::chrono::microseconds airtimeToday{};
    std::array<std::uint32_t, 13> framesPerSpreadingFactor{};
    FrameCounts framesPerFrequency; // by kHz
    std::uint64_t downlinks = 0;
    std::chrono::microseconds downlinkAirtime{};

    bool overDutyCycle() const { return lastHour.dutyCycle() > kDutyCycleLimit; }
    bool overDailyBudget() const { return airtimeToday > kDailyBudget; }
};

// How a gateway heard: frames per spreading factor and per channel.
struct GatewayRadio {
    std::array<std::uint32_t, 13> framesPerSpreadingFactor{};
    FrameCounts framesPerChannel;
};

// The frequency key of FrameCounts: kHz, or nothing for a value no radio has.
std::optional<std::int64_t> frequencyKey(double megahertz);

} // namespace ambrel
