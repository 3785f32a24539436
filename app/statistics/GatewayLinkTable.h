#pragma once

#include "app/statistics/LinkTable.h"

namespace ambrel {

// The statistics window's gateway table: one row per gateway.
struct GatewayLinkTable {
    static const LinkTable<GatewayLink>& table();
};

} // namespace ambrel
