#pragma once

#include "app/statistics/LinkTable.h"
#include "stats/LinkOrder.h"
#include "stats/LinkStatistics.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace ambrel {

// What the statistics window asks for: the rows its tables show (with a margin), their sorts,
// and the device its chart shows.
struct PageRequest {
    RowRange devices;
    RowRange gateways;
    TableSort deviceSort;
    TableSort gatewaySort;
    std::string chartedDevice;
};

// What it gets back.
struct StatisticsPage {
    LinkPage devices;
    LinkPage gateways;
    // The device asked for, with its chart points, and where its table shows it; none when it
    // is not heard (any more).
    std::string chartedFor;
    std::shared_ptr<const DeviceLink> charted;
    std::optional<std::size_t> chartedPosition;
};

// The statistics window's side on the statistics worker: the order of each table, kept from
// one page to the next, and the pages made of them. A table is sorted when its sort is asked
// for, and again for a page once its figures changed, but never spending more than a fifth of
// the time on sorting: a million devices take a few hundred milliseconds to sort, so they are
// sorted again every second or two; until then, entries heard since follow the sorted ones.
// For the worker's thread only.
class StatisticsPages {
public:
    // The time since a sort at least, as a multiple of the time that sort took, before the
    // figures are sorted again.
    static constexpr int kResortFactor = 4;

    StatisticsPage pageFor(const LinkStatistics& statistics, const PageRequest& request,
                           std::chrono::steady_clock::time_point now);
    // A table as CSV, in the order its last page had.
    std::string deviceCsv(const LinkStatistics& statistics) const;
    std::string gatewayCsv(const LinkStatistics& statistics) const;

private:
    struct Table {
        LinkOrder order;
        TableSort sort;
        std::uint64_t sortedAt = 0; // the statistics' generation when last sorted
        std::chrono::steady_clock::time_point lastSort;
        std::chrono::steady_clock::duration sortTook{};
    };
    template <class Link>
    static void order(Table& table, const LinkTable<Link>& columns, const std::deque<Link>& links,
                      TableSort sort, std::uint64_t generation,
                      std::chrono::steady_clock::time_point now);

    Table m_devices;
    Table m_gateways;
};

} // namespace ambrel
