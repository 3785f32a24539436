#pragma once

#include "capture/TableExport.h"
#include "stats/LinkOrder.h"
#include "stats/LinkStatistics.h"

#include <QString>
#include <QStringList>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ambrel {

// A column of a statistics table: its title, its text and the value it sorts by. Where the text
// carries a unit ("1.20 秒", "0.50% 超限"), a CSV export writes the bare number instead, under a
// title that names the unit.
template <class Link> struct StatColumn {
    const char* title;
    std::function<QString(const Link&)> text;
    std::function<double(const Link&)> key;      // none: sorts by the text
    const char* csvTitle = nullptr;              // none: the title
    std::function<QString(const Link&)> csvText; // none: the text
};

// All a statistics table shows of one kind of entry (devices or gateways), as functions of the
// entry and the statistics that hold it: pure, so they run on the statistics worker, where the
// entries live.
template <class Link> struct LinkTable {
    std::vector<StatColumn<Link>> columns;
    // The tooltips of a row's cells, one per column; none: the table has no tooltips.
    std::function<QStringList(const Link&, const LinkStatistics&)> toolTips;
    // Cells drawn in red, a bit per column.
    std::function<std::uint64_t(const Link&)> red;

    int columnOf(std::string_view title) const {
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (title == columns[i].title) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }
    QStringList titles() const {
        QStringList titles;
        for (const StatColumn<Link>& column : columns) {
            titles << QString::fromUtf8(column.title);
        }
        return titles;
    }
};

// A row as the table shows it.
struct ShownRow {
    QStringList cells;
    QStringList toolTips; // per column, or empty for none
    std::uint64_t red = 0;
};

// The rows of a table that a view shows, made on the statistics worker: `rows` in all, in the
// order of version `order`, and from position `first` on, the texts of `shown`.
struct LinkPage {
    std::size_t rows = 0;
    std::uint64_t order = 0;
    std::size_t first = 0;
    std::vector<ShownRow> shown;
};

// Positions a view asks for: from `first`, `count` of them.
struct RowRange {
    std::size_t first = 0;
    std::size_t count = 0;
};

// The statistics window's two tables.
enum class LinkKind { Devices, Gateways };

// How a table is sorted: by a column, or in the order first seen (column -1).
struct TableSort {
    int column = -1;
    bool ascending = true;
    friend bool operator==(const TableSort&, const TableSort&) = default;
};

template <class Link>
ShownRow shownRow(const LinkTable<Link>& table, const Link& link,
                  const LinkStatistics& statistics) {
    ShownRow row;
    for (const StatColumn<Link>& column : table.columns) {
        row.cells << column.text(link);
    }
    if (table.toolTips) {
        row.toolTips = table.toolTips(link, statistics);
    }
    row.red = table.red ? table.red(link) : 0;
    return row;
}

template <class Link>
LinkPage linkPage(const LinkTable<Link>& table, const std::deque<Link>& links,
                  const LinkOrder& order, RowRange range, const LinkStatistics& statistics) {
    LinkPage page;
    page.rows = order.size();
    page.order = order.version();
    page.first = std::min(range.first, order.size());
    const std::size_t end = std::min(order.size(), page.first + range.count);
    page.shown.reserve(end - page.first);
    for (std::size_t position = page.first; position < end; ++position) {
        page.shown.push_back(shownRow(table, links[order.entryAt(position)], statistics));
    }
    return page;
}

// Sorts `order` as `sort` says, by the column's key or else its text.
template <class Link>
void sortLinks(const LinkTable<Link>& table, const std::deque<Link>& links, TableSort sort,
               LinkOrder& order) {
    if (sort.column < 0 || sort.column >= static_cast<int>(table.columns.size())) {
        order.sort(
            links, [](const Link&) { return 0; }, std::nullopt);
        return;
    }
    const StatColumn<Link>& column = table.columns[static_cast<std::size_t>(sort.column)];
    if (column.key) {
        order.sort(links, column.key, sort.ascending);
    } else {
        order.sort(links, column.text, sort.ascending);
    }
}

// A table as CSV in `order`, with the frame table's export rules: figures as bare numbers,
// their units in the titles.
template <class Link>
std::string linkCsv(const LinkTable<Link>& table, const std::deque<Link>& links,
                    const LinkOrder& order) {
    std::string csv = "\xEF\xBB\xBF";
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
        const StatColumn<Link>& column = table.columns[i];
        csv += i > 0 ? "," : "";
        csv += csvField(column.csvTitle ? column.csvTitle : column.title);
    }
    csv += "\r\n";
    for (std::size_t position = 0; position < order.size(); ++position) {
        const Link& link = links[order.entryAt(position)];
        for (std::size_t i = 0; i < table.columns.size(); ++i) {
            const StatColumn<Link>& column = table.columns[i];
            csv += i > 0 ? "," : "";
            csv +=
                csvField((column.csvText ? column.csvText(link) : column.text(link)).toStdString());
        }
        csv += "\r\n";
    }
    return csv;
}

} // namespace ambrel
