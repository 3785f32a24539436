/*
 * Collects decoded values per device and field path, within fixed bounds on fields and points.
 * Each change moves the generation on, so a reader can tell when its copy is stale.
 */
#include "stats/DecodedSeries.h"

namespace ambrel {

void DecodedSeries::add(std::string_view devEui, WallTime time,
                        const std::vector<std::pair<std::string, double>>& values) {
    if (values.empty()) {
        return;
    }
    ++m_generation;
    auto found = m_devices.find(devEui);
    if (found == m_devices.end()) {
        found = m_devices.emplace(std::string(devEui), Fields{}).first;
    }
    Fields& fields = found->second;
    for (const auto& [path, value] : values) {
        auto field = fields.find(path);
        if (field == fields.end()) {
            // Skips only this new field; later values for fields already known are still stored.
            if (fields.size() >= kMaxFields) {
                continue;
            }
            field = fields.emplace(path, std::vector<Point>{}).first;
        }
        std::vector<Point>& points = field->second;
        // Keeps indices 0, 2, 4 and so on, so 10000 points become 5000 before the new one is
        // appended. Older stretches end up sparser than recent ones.
        if (points.size() == kMaxPoints) {
            std::size_t kept = 0;
            for (std::size_t i = 0; i < points.size(); i += 2) {
                points[kept++] = points[i];
            }
            points.resize(kept);
        }
        points.push_back({time, value});
    }
}

const DecodedSeries::Fields* DecodedSeries::fieldsOf(std::string_view devEui) const {
    const auto found = m_devices.find(devEui);
    return found == m_devices.end() ? nullptr : &found->second;
}

// Pointers handed out by fieldsOf are invalid after this.
void DecodedSeries::clear() {
    ++m_generation;
    m_devices = {}; // its buckets too
}

} // namespace ambrel
