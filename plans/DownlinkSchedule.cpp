/*
 * Decides when a plan's downlinks fall due. A device's plan entry is looked up at its first frame
 * and kept with its frame count; a new counter raises the count, and the downlinks whose number it
 * reaches are returned with that frame's gateway and radio settings.
 */
#include "plans/DownlinkSchedule.h"

#include "core/EuiKey.h"

#include <algorithm>

namespace ambrel {

DownlinkSchedule::DownlinkSchedule(std::shared_ptr<const Plan> plan)
    : m_plan(std::move(plan)),
      m_sends(
          std::any_of(m_plan->devices.begin(), m_plan->devices.end(),
                      [](const PlanDevice& entry) { return !entry.expect.downlinks.empty(); })) {}

// An entry that names the EUI wins over a "*" entry wherever either stands. Among several "*"
// entries the first is used, and null means that the plan does not cover the device.
const PlanDevice* DownlinkSchedule::entryFor(std::string_view devEui) const {
    const PlanDevice* every = nullptr;
    for (const PlanDevice& entry : m_plan->devices) {
        if (entry.everyDevice()) {
            every = every != nullptr ? every : &entry;
        } else if (std::any_of(entry.euis.begin(), entry.euis.end(),
                               [&](const std::string& eui) { return EuiKey::same(eui, devEui); })) {
            return &entry;
        }
    }
    return every;
}

std::vector<DueDownlink> DownlinkSchedule::addFrame(const JudgedFrame& frame) {
    if (!m_sends) {
        return {};
    }
    auto found = m_devices.find(frame.devEui);
    if (found == m_devices.end()) {
        found = m_devices.emplace(std::string(frame.devEui), Device{entryFor(frame.devEui), 0, 0})
                    .first;
    }
    Device& device = found->second;
    // The counter is compared only once a frame has been counted: lastCounter starts at 0, so a
    // first frame numbered 0 would pass for a repeat.
    if (device.entry == nullptr || device.entry->expect.downlinks.empty() ||
        (device.frames > 0 && frame.counter == device.lastCounter)) {
        return {};
    }
    ++device.frames;
    device.lastCounter = frame.counter;
    std::vector<DueDownlink> due;
    const auto& downlinks = device.entry->expect.downlinks;
    for (std::size_t i = 0; i < downlinks.size(); ++i) {
        if (downlinks[i].afterUplinks == device.frames) {
            due.push_back({std::string(frame.devEui), i, downlinks[i].data,
                           std::string(frame.gatewayEui), frame.frequency,
                           frame.radio.spreadingFactor, frame.index, frame.time});
        }
    }
    return due;
}

} // namespace ambrel
