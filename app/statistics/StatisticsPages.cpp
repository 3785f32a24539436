/*
 * Makes the pages and CSV texts of the two statistics tables. Each table keeps its order between
 * calls: pageFor() first brings both orders up to date, then cuts the requested rows from them and
 * copies the charted device. The CSV methods work on a copy of the order, so an export leaves the
 * tables as they were.
 */
#include "app/statistics/StatisticsPages.h"

#include "app/statistics/DeviceLinkTable.h"
#include "app/statistics/GatewayLinkTable.h"

#include <algorithm>

namespace ambrel {

template <class Link>
void StatisticsPages::order(Table& table, const LinkTable<Link>& columns,
                            const std::deque<Link>& links, TableSort sort, std::uint64_t generation,
                            std::chrono::steady_clock::time_point now) {
    // Runs even when no sort follows, since linkPage() takes its row count from the order.
    table.order.follow(links.size());
    const bool asked = sort != table.sort;
    // Changed figures alone lead to a new sort only after kResortFactor times the duration of the
    // last one, so a slow sort is repeated less often. Without a sort column there is nothing to
    // redo, as figures do not affect the order first seen.
    const bool due = sort.column >= 0 && generation != table.sortedAt &&
                     now - table.lastSort >= kResortFactor * table.sortTook;
    if (!asked && !due) {
        return;
    }
    const auto started = std::chrono::steady_clock::now();
    sortLinks(columns, links, sort, table.order);
    table.sort = sort;
    table.sortedAt = generation;
    table.lastSort = now;
    table.sortTook = std::chrono::steady_clock::now() - started;
}

StatisticsPage StatisticsPages::pageFor(const LinkStatistics& statistics,
                                        const PageRequest& request,
                                        std::chrono::steady_clock::time_point now) {
    const std::uint64_t generation = statistics.generation();
    order(m_devices, DeviceLinkTable::table(), statistics.devices(), request.deviceSort, generation,
          now);
    order(m_gateways, GatewayLinkTable::table(), statistics.gateways(), request.gatewaySort,
          generation, now);
    StatisticsPage page;
    page.devices = linkPage(DeviceLinkTable::table(), statistics.devices(), m_devices.order,
                            request.devices, statistics);
    page.gateways = linkPage(GatewayLinkTable::table(), statistics.gateways(), m_gateways.order,
                             request.gateways, statistics);
    // Set even when the device is not found, in which case `charted` stays null.
    page.chartedFor = request.chartedDevice;
    if (const auto charted = statistics.deviceIndexOf(request.chartedDevice)) {
        auto copy = std::make_shared<DeviceLink>(statistics.devices()[*charted]);
        copy->lastGateway = {}; // a view into the statistics, which the copy outlives
        page.charted = std::move(copy);
        // Looked up after the sorting above, so the position matches the rows of this same page.
        page.chartedPosition = m_devices.order.positionOf(static_cast<std::uint32_t>(*charted));
    }
    return page;
}

std::string StatisticsPages::deviceCsv(const LinkStatistics& statistics) const {
    LinkOrder order = m_devices.order;
    // Takes in entries that arrived since the last page; the copy is not sorted again.
    order.follow(statistics.devices().size());
    return linkCsv(DeviceLinkTable::table(), statistics.devices(), order);
}

std::string StatisticsPages::gatewayCsv(const LinkStatistics& statistics) const {
    LinkOrder order = m_gateways.order;
    order.follow(statistics.gateways().size());
    return linkCsv(GatewayLinkTable::table(), statistics.gateways(), order);
}

} // namespace ambrel
