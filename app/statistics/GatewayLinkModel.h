#pragma once

#include "app/statistics/LinkTableModel.h"
#include "stats/LinkStatistics.h"

namespace ambrel {

// The statistics window's gateway table: one row per gateway, in the order first seen.
class GatewayLinkModel : public LinkTableModel<GatewayLink> {
public:
    GatewayLinkModel(const LinkStatistics& statistics, QObject* parent);
};

} // namespace ambrel
