#pragma once

#include "core/TextHash.h"
#include "plans/Plan.h"
#include "plans/PlanJudge.h"

#include <memory>
#include <string>
#include <vector>

namespace ambrel {

// A downlink of a plan that has come due for a device: what to encode, and the gateway,
// frequency and spreading factor of the frame that made it due (the device listens there).
struct DueDownlink {
    std::string devEui;
    std::size_t number = 0; // of the device's plan entry's downlinks
    std::string data;       // JSON for encodeDownlink
    std::string gatewayEui;
    double frequency = 0; // MHz
    int spreadingFactor = 0;
    std::int64_t afterIndex = 0; // the frame that made it due
    WallSeconds time{};
};

// Which of a plan's downlinks are due: counts each device's frames (a counter once, whichever
// gateways carried it) and makes a downlink due, once per device, at its after_uplinks-th
// frame. Live runs only: a recording cannot send.
class DownlinkSchedule {
public:
    explicit DownlinkSchedule(std::shared_ptr<const Plan> plan);

    // The downlinks `frame` makes due.
    std::vector<DueDownlink> addFrame(const JudgedFrame& frame);
    void restart() { m_devices.clear(); }

private:
    struct Device {
        const PlanDevice* entry = nullptr;
        std::uint64_t frames = 0;
        std::uint32_t lastCounter = 0;
    };
    const PlanDevice* entryFor(std::string_view devEui) const;

    std::shared_ptr<const Plan> m_plan;
    // Whether any entry sends: a plan that sends nothing keeps nothing per device.
    const bool m_sends;
    TextMap<Device> m_devices;
};

} // namespace ambrel
