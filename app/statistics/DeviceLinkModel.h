#pragma once

#include "app/statistics/LinkTableModel.h"
#include "stats/LinkStatistics.h"

namespace ambrel {

// The statistics window's device table: one row per device, in the order first seen.
class DeviceLinkModel : public LinkTableModel<DeviceLink> {
public:
    // Gateways listed in a device's tooltip at most; the rest are counted.
    static constexpr std::size_t kMaxListedGateways = 20;

    DeviceLinkModel(const LinkStatistics& statistics, QObject* parent);

    static constexpr const char* kDutyCycleTitle = "占空比(1小时)";
    static constexpr const char* kTodayTitle = "今日空中时间";

protected:
    QVariant toolTip(const DeviceLink& device, int column) const override;
    QVariant extraData(const DeviceLink& device, int column, int role) const override;

private:
    const std::deque<GatewayLink>& m_gateways;
};

} // namespace ambrel
