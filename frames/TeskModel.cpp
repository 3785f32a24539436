#include "frames/TeskModel.h"

#include "frames/CellText.h"

#include "json/Reindent.h"
#include <algorithm>
#include <array>
#include <limits>
#include <utility>

namespace ambrel {
namespace {

const std::array<const char*, TeskModel::ColumnCount> kTitles{
    "序号", "终端EUI", "网关EUI", "信号强度",  "信噪比", "频率",
    "计数", "端口",    "HEX数据", "ASCII数据", "时间"};

QString fromUtf8(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

TeskModel::TeskModel(QObject* parent) : QAbstractTableModel(parent) {}

TeskTexts TeskModel::texts(int row) const {
    const Tesk& r = rowAt(row);
    return splitTexts(r, m_bytes.at(r.chunk, r.offset));
}

TeskModel::CellValue TeskModel::Value(int row, int col) const {
    const Tesk& r = rowAt(row);
    const TeskTexts t = texts(row);
    switch (col) {
    case IndexColumn:
        return r.Index;
    case DevEuiColumn:
        return std::string(t.devEui);
    case GatewayColumn:
        return std::string(t.gatewayId);
    case RssiColumn:
        return r.hasGateway ? CellValue{r.Rssi} : CellValue{std::string()};
    case SnrColumn:
        return r.hasGateway ? CellValue{r.LoRaSNR} : CellValue{std::string()};
    case FrequencyColumn:
        return r.Frequency;
    case FCntColumn:
        return std::int64_t{r.FCnt};
    case FPortColumn:
        return std::int64_t{r.FPort};
    case HexColumn:
        return hexText(t.payload);
    case AsciiColumn:
        return std::string(asciiText(t.payload));
    case TimeColumn:
        return localTimeText(r.Time);
    default:
        qFatal("unexpected col");
    }
}

bool TeskModel::SetChecked(int row, bool checked) {
    rowAt(row).checked = checked;
    return true;
}

template <class KeyOf> void TeskModel::sortBy(KeyOf keyOf, Qt::SortOrder order) {
    using Key = decltype(keyOf(m_rows.front()));
    // Sorting (key, position) pairs is a strict total order, so it gives the stable result.
    std::vector<std::pair<Key, std::uint32_t>> keyed;
    keyed.reserve(m_order.size());
    for (std::uint32_t pos = 0; pos < m_order.size(); ++pos) {
        keyed.emplace_back(keyOf(m_rows[m_order[pos]]), pos);
    }
    std::sort(keyed.begin(), keyed.end());
    std::vector<std::uint32_t> sorted;
    sorted.reserve(keyed.size());
    for (const auto& entry : keyed) {
        sorted.push_back(m_order[entry.second]);
    }
    if (order == Qt::DescendingOrder) {
        std::reverse(sorted.begin(), sorted.end());
    }
    m_order = std::move(sorted);
}

bool TeskModel::Sort(int col, Qt::SortOrder order) {
    m_sortColumn = col;
    m_sortOrder = order;
    emit layoutAboutToBeChanged({}, VerticalSortHint);
    // Rows without a gateway record have no RSSI or SNR: they sort before every value.
    switch (col) {
    case IndexColumn:
        sortBy([](const Tesk& r) { return r.Index; }, order);
        break;
    case DevEuiColumn:
        sortBy(
            [this](const Tesk& r) {
                return std::string_view(m_bytes.at(r.chunk, r.offset), r.devEuiSize);
            },
            order);
        break;
    case RssiColumn:
        sortBy(
            [](const Tesk& r) {
                return r.hasGateway ? r.Rssi : std::numeric_limits<std::int64_t>::min();
            },
            order);
        break;
    case SnrColumn:
        sortBy(
            [](const Tesk& r) {
                return r.hasGateway ? r.LoRaSNR : -std::numeric_limits<double>::infinity();
            },
            order);
        break;
    case FrequencyColumn:
        sortBy([](const Tesk& r) { return r.Frequency; }, order);
        break;
    default:
        break; // no key: the rows stay where they are
    }
    // The selection is left on the same positions, so it is not carried along with the rows.
    emit layoutChanged({}, VerticalSortHint);
    emit sortChanged(col, order);
    return true;
}

void TeskModel::Clean() {
    beginResetModel();
    m_rows = {};
    m_order = {};
    m_bytes.clear();
    endResetModel();
}

void TeskModel::appendBatch(FrameBatch& batch) {
    if (batch.empty()) {
        return;
    }
    const int first = RowCount();
    beginInsertRows({}, first, first + static_cast<int>(batch.rows.size()) - 1);
    const ByteArena::Place place = m_bytes.append(batch.bytes);
    for (Tesk row : batch.rows) {
        row.Index = static_cast<std::int64_t>(m_rows.size()) + 1;
        row.chunk = place.chunk;
        row.offset += place.offset;
        m_order.push_back(static_cast<std::uint32_t>(m_rows.size()));
        m_rows.push_back(row);
    }
    endInsertRows();
    batch.clear();
}

std::string TeskModel::OrigData(int row) const {
    return reindentJson(texts(row).body);
}

std::size_t TeskModel::memoryBytes() const {
    return m_rows.capacity() * sizeof(Tesk) + m_order.capacity() * sizeof(std::uint32_t) +
           m_bytes.reservedBytes();
}

int TeskModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : RowCount();
}

int TeskModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QString TeskModel::displayText(int row, int col) const {
    const Tesk& r = rowAt(row);
    switch (col) {
    case IndexColumn:
        return QString::number(r.Index);
    case DevEuiColumn:
        return fromUtf8(texts(row).devEui);
    case GatewayColumn:
        return fromUtf8(texts(row).gatewayId);
    case RssiColumn:
        return r.hasGateway ? QString::number(r.Rssi) : QString();
    case SnrColumn:
        return r.hasGateway ? m_locale.toString(r.LoRaSNR, 'f', 2) : QString();
    case FrequencyColumn:
        return m_locale.toString(r.Frequency, 'f', 2);
    case FCntColumn:
        return QString::number(r.FCnt);
    case FPortColumn:
        return QString::number(r.FPort);
    case HexColumn:
        return QString::fromLatin1(hexText(texts(row).payload));
    case AsciiColumn:
        return fromUtf8(asciiText(texts(row).payload));
    case TimeColumn:
        return QString::fromLatin1(localTimeText(r.Time));
    default:
        return {};
    }
}

QVariant TeskModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= RowCount()) {
        return {};
    }
    switch (role) {
    case Qt::DisplayRole:
        return displayText(index.row(), index.column());
    case Qt::CheckStateRole:
        if (index.column() == IndexColumn) {
            return Checked(index.row()) ? Qt::Checked : Qt::Unchecked;
        }
        return {};
    default:
        return {};
    }
}

bool TeskModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || role != Qt::CheckStateRole || index.column() != IndexColumn) {
        return false;
    }
    SetChecked(index.row(), value.toInt() == Qt::Checked);
    emit dataChanged(index, index, {Qt::CheckStateRole});
    return true;
}

QVariant TeskModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= ColumnCount) {
        return QAbstractTableModel::headerData(section, orientation, role);
    }
    switch (role) {
    case Qt::DisplayRole:
        return QString::fromUtf8(kTitles[static_cast<std::size_t>(section)]);
    case Qt::InitialSortOrderRole:
        return Qt::AscendingOrder; // a click on a new column always starts ascending
    default:
        return {};
    }
}

Qt::ItemFlags TeskModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) {
        return Qt::NoItemFlags;
    }
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (index.column() == IndexColumn) {
        flags |= Qt::ItemIsUserCheckable;
    }
    return flags;
}

void TeskModel::sort(int column, Qt::SortOrder order) {
    Sort(column, order);
}

} // namespace ambrel
