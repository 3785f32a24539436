/*
 * Builds the gateway table's single LinkTable from a list of columns that turn a GatewayLink into
 * texts and numbers.
 */
#include "app/statistics/GatewayLinkTable.h"

#include "app/statistics/StatText.h"

namespace ambrel {
namespace {

std::vector<StatColumn<GatewayLink>> gatewayColumns() {
    using G = GatewayLink;
    // The lambdas capture nothing, so they depend only on the gateway passed in. A missing mean
    // becomes -1e9, which keeps such gateways below those with real readings, and {} marks a
    // column without a number.
    return {
        {"网关EUI", [](const G& g) { return fromUtf8(g.gatewayEui); }, {}},
        {"帧数", [](const G& g) { return QString::number(g.frames); },
         [](const G& g) { return static_cast<double>(g.frames); }},
        {"终端数", [](const G& g) { return QString::number(g.devices.size()); },
         [](const G& g) { return static_cast<double>(g.devices.size()); }},
        {"RSSI平均", [](const G& g) { return figureText(g.rssi.mean()); },
         [](const G& g) { return g.rssi.mean().value_or(-1e9); }},
        {"SNR平均", [](const G& g) { return figureText(g.snr.mean()); },
         [](const G& g) { return g.snr.mean().value_or(-1e9); }},
        {"最近", [](const G& g) { return timeText(g.lastSeen); },
         [](const G& g) { return static_cast<double>(g.lastSeen.time_since_epoch().count()); }},
        {"扩频因子",
         [](const G& g) { return spreadingFactorText(g.radio.framesPerSpreadingFactor); },
         {}},
        {"信道", [](const G& g) { return countsText(g.radio.framesPerChannel, channelName); },
         [](const G& g) { return static_cast<double>(g.radio.framesPerChannel.size()); }},
    };
}

} // namespace

// Made at the first call, then shared. Unlike the device table it is given columns only, with no
// functions for tooltips or red cells.
const LinkTable<GatewayLink>& GatewayLinkTable::table() {
    static const LinkTable<GatewayLink> table{gatewayColumns()};
    return table;
}

} // namespace ambrel
