#pragma once

#include "core/TextHash.h"
#include "core/Time.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ambrel {

// The numeric values decoded from each device's payloads, per field, over time, for charting.
// Constant time per value; past kMaxPoints a field's series is thinned (every other point
// goes), the span stays; a device keeps at most kMaxFields fields.
class DecodedSeries {
public:
    static constexpr std::size_t kMaxPoints = 10000;
    static constexpr std::size_t kMaxFields = 64;

    struct Point {
        WallTime time;
        double value;
    };
    using Fields = std::map<std::string, std::vector<Point>>; // by path, in path order

    void add(std::string_view devEui, WallTime time,
             const std::vector<std::pair<std::string, double>>& values);
    // None for a device without decoded values.
    const Fields* fieldsOf(std::string_view devEui) const;
    void clear();
    // Changes with every value added and every clear().
    std::uint64_t generation() const { return m_generation; }

private:
    TextMap<Fields> m_devices;
    std::uint64_t m_generation = 0;
};

} // namespace ambrel
