#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <deque>
#include <functional>
#include <string_view>
#include <vector>

namespace ambrel {

// A column of a statistics table: its title, its text and the value it sorts by. Where the text
// carries a unit ("1.20 秒", "0.50% 超限"), a CSV export writes the bare number instead, under a
// title that names the unit.
template <class Link> struct StatColumn {
    const char* title;
    std::function<QString(const Link&)> text;
    std::function<double(const Link&)> key;           // none: sorts by the text
    const char* csvTitle = nullptr;                   // none: the title
    std::function<QString(const Link&)> csvText = {}; // none: the text
};

// A table over one of the statistics' lists (devices or gateways), which only grows until it
// is cleared. Sorting goes through a proxy on kSortRole.
template <class Link> class LinkTableModel : public QAbstractTableModel {
public:
    static constexpr int kSortRole = Qt::UserRole + 1;
    // A cell's and a title's form in a CSV export.
    static constexpr int kCsvRole = Qt::UserRole + 2;

    LinkTableModel(const std::deque<Link>& links, const std::vector<StatColumn<Link>>& columns,
                   QObject* parent)
        : QAbstractTableModel(parent), m_links(links), m_columns(columns) {}

    // New rows are inserted and the others told they changed, so selections stay.
    void update() {
        const int count = static_cast<int>(m_links.size());
        if (count < m_rows) {
            beginResetModel();
            m_rows = count;
            endResetModel();
            return;
        }
        if (count > m_rows) {
            beginInsertRows({}, m_rows, count - 1);
            m_rows = count;
            endInsertRows();
        }
        if (m_rows > 0) {
            emit dataChanged(index(0, 0), index(m_rows - 1, columnCount() - 1));
        }
    }
    const Link& link(int row) const { return m_links[static_cast<std::size_t>(row)]; }
    // The column of this title, or -1.
    int columnOf(const char* title) const {
        for (std::size_t i = 0; i < m_columns.size(); ++i) {
            if (std::string_view(m_columns[i].title) == title) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }

    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : m_rows;
    }
    int columnCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(m_columns.size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= m_rows) {
            return {};
        }
        const auto& column = m_columns[static_cast<std::size_t>(index.column())];
        const Link& item = link(index.row());
        switch (role) {
        case Qt::DisplayRole:
            return column.text(item);
        case kSortRole:
            return column.key ? QVariant(column.key(item)) : QVariant(column.text(item));
        case kCsvRole:
            return column.csvText ? column.csvText(item) : column.text(item);
        case Qt::ToolTipRole:
            return toolTip(item, index.column());
        default:
            return extraData(item, index.column(), role);
        }
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation == Qt::Horizontal && (role == Qt::DisplayRole || role == kCsvRole) &&
            section >= 0 && section < columnCount()) {
            const auto& column = m_columns[static_cast<std::size_t>(section)];
            return QString::fromUtf8(role == kCsvRole && column.csvTitle ? column.csvTitle
                                                                         : column.title);
        }
        return QAbstractTableModel::headerData(section, orientation, role);
    }

protected:
    virtual QVariant toolTip(const Link&, int /*column*/) const { return {}; }
    // Roles beyond text, sort key and tooltip (a colour), per column.
    virtual QVariant extraData(const Link&, int /*column*/, int /*role*/) const { return {}; }

private:
    const std::deque<Link>& m_links;
    const std::vector<StatColumn<Link>>& m_columns;
    int m_rows = 0;
};

} // namespace ambrel
