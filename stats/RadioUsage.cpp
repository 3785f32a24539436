/*
 * Sums airtime over a sliding hour of 10-second buckets, keeping the total equal to the sum of the
 * buckets held, and turns frequencies into whole-number keys.
 */
#include "stats/RadioUsage.h"

#include <cmath>
#include <iterator>

namespace ambrel {

void AirtimeWindow::add(WallSeconds time, std::chrono::microseconds airtime) {
    const std::int64_t number = time.time_since_epoch() / kBucket;
    const std::int64_t span = kSpan / kBucket;
    const std::int64_t newest = m_buckets.empty() ? number : m_buckets.back().number;
    // The hour has 360 buckets: with the newest at 1000, 640 is dropped and 641 still counts.
    if (number <= newest - span) {
        return; // older than the hour shown: a frame read from a file, or a clock step
    }
    if (number >= newest) {
        if (!m_buckets.empty() && m_buckets.back().number == number) {
            m_buckets.back().airtime += airtime;
        } else {
            m_buckets.push_back({number, airtime});
        }
        auto kept = m_buckets.begin();
        // Needs no end check: the last bucket is `number` itself, which stops the loop.
        while (kept->number <= number - span) {
            m_total -= kept->airtime;
            ++kept;
        }
        m_buckets.erase(m_buckets.begin(), kept);
    } else {
        // Within the hour but behind the newest frame: into its bucket, kept in order.
        auto at = m_buckets.end();
        // With buckets 5, 7 and 9, a frame for 6 stops at 7 and goes in before it.
        while (at != m_buckets.begin() && std::prev(at)->number > number) {
            --at;
        }
        if (at != m_buckets.begin() && std::prev(at)->number == number) {
            std::prev(at)->airtime += airtime;
        } else {
            m_buckets.insert(at, {number, airtime});
        }
    }
    m_total += airtime;
}

double AirtimeWindow::dutyCycle() const {
    return std::chrono::duration<double>(m_total) / std::chrono::duration<double>(kSpan);
}

std::optional<std::int64_t> frequencyKey(double megahertz) {
    if (!std::isfinite(megahertz) || megahertz <= 0 || megahertz > 1e6) {
        return std::nullopt;
    }
    // Rounding keeps 868.1 at 868100 even if the product falls just short.
    return std::llround(megahertz * 1000);
}

} // namespace ambrel
