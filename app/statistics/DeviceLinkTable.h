#pragma once

#include "app/statistics/LinkTable.h"

namespace ambrel {

// The statistics window's device table: one row per device, the columns read first at the left.
struct DeviceLinkTable {
    // Gateways listed in a device's tooltip at most; the rest are counted.
    static constexpr std::size_t kMaxListedGateways = 20;
    static constexpr const char* kDutyCycleTitle = "占空比(1小时)";
    static constexpr const char* kTodayTitle = "今日空中时间";

    static const LinkTable<DeviceLink>& table();
};

} // namespace ambrel
