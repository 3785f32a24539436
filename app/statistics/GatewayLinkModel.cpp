/*
 * Describes a gateway row as a list of columns, each pairing a title with a text function and
 * mostly a number, and hands that list with the statistics' gateways to LinkTableModel, which does
 * the rest.
 */
#include "app/statistics/GatewayLinkModel.h"

#include "app/statistics/StatText.h"

namespace ambrel {
namespace {

// The list is made once and shared by all models; being static, it outlives any reference a model
// keeps to it.
const std::vector<StatColumn<GatewayLink>>& gatewayColumns() {
    using G = GatewayLink;
    // Gateways without a reading get -1e9 for their mean RSSI or SNR, far below real values, and
    // text-only columns pass {}.
    static const std::vector<StatColumn<G>> columns{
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
    return columns;
}

} // namespace

GatewayLinkModel::GatewayLinkModel(const LinkStatistics& statistics, QObject* parent)
    : LinkTableModel(statistics.gateways(), gatewayColumns(), parent) {}

} // namespace ambrel
