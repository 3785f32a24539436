#include "frames/TeskModel.h"

#include "core/Hex.h"
#include "core/QtText.h"
#include "core/Utf8.h"
#include "frames/CellText.h"
#include "frames/StableOrder.h"
#include "json/Reindent.h"

#include <algorithm>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <array>
#include <chrono>
#include <limits>
#include <type_traits>
#include <utility>

namespace ambrel {
namespace {

using CellValue = TeskModel::CellValue;

// Sort keys, read from the typed row; texts are looked up in the table's byte storage. Rows
// without a gateway record have no RSSI or SNR: they sort before every value.
using IntegerKey = std::int64_t (*)(const Tesk&);
using RealKey = double (*)(const Tesk&);
using TextKey = std::string_view (*)(const Tesk&, const char* texts);
using SortKey = std::variant<std::monostate, IntegerKey, RealKey, TextKey>;

// One description per column: its title, its typed value, and the key it sorts by (none keeps
// the rows where they are). A text value holds at most `limit` bytes, so that a cell shown cut
// never has the whole of a large payload converted. The cell text is the value formatted by
// its type.
struct ColumnSpec {
    const char* title;
    CellValue (*value)(const Tesk&, const TeskTexts&, std::size_t limit);
    SortKey sortKey;
};

constexpr std::size_t kWhole = std::string_view::npos;

CellValue noGatewayOr(const Tesk& r, CellValue value) {
    return r.hasGateway ? std::move(value) : CellValue{std::string()};
}

CellValue text(std::string_view text, std::size_t limit) {
    return std::string(text.substr(0, limit));
}

const std::array<ColumnSpec, TeskModel::ColumnCount> kColumns{{
    {"序号", [](const Tesk& r, const TeskTexts&, std::size_t) -> CellValue { return r.Index; },
     IntegerKey{[](const Tesk& r) { return r.Index; }}},
    {"终端EUI", [](const Tesk&, const TeskTexts& t, std::size_t n) { return text(t.devEui, n); },
     TextKey{
         [](const Tesk& r, const char* texts) { return std::string_view(texts, r.devEuiSize); }}},
    {"网关EUI",
     [](const Tesk&, const TeskTexts& t, std::size_t n) { return text(t.gatewayId, n); },
     {}},
    {"信号强度",
     [](const Tesk& r, const TeskTexts&, std::size_t) { return noGatewayOr(r, r.Rssi); },
     IntegerKey{[](const Tesk& r) {
         return r.hasGateway ? r.Rssi : std::numeric_limits<std::int64_t>::min();
     }}},
    {"信噪比",
     [](const Tesk& r, const TeskTexts&, std::size_t) { return noGatewayOr(r, r.LoRaSNR); },
     RealKey{[](const Tesk& r) {
         return r.hasGateway ? r.LoRaSNR : -std::numeric_limits<double>::infinity();
     }}},
    {"频率", [](const Tesk& r, const TeskTexts&, std::size_t) -> CellValue { return r.Frequency; },
     RealKey{[](const Tesk& r) { return r.Frequency; }}},
    {"计数",
     [](const Tesk& r, const TeskTexts&, std::size_t) -> CellValue { return std::int64_t{r.FCnt}; },
     {}},
    {"端口",
     [](const Tesk& r, const TeskTexts&, std::size_t) -> CellValue {
         return std::int64_t{r.FPort};
     },
     {}},
    // Two digits per byte: a byte more than half the limit is enough to tell the text was cut.
    {"HEX数据",
     [](const Tesk&, const TeskTexts& t, std::size_t n) -> CellValue {
         return hexText(t.payload.substr(0, n == kWhole ? n : n / 2 + 1));
     },
     {}},
    {"ASCII数据",
     [](const Tesk&, const TeskTexts& t, std::size_t n) { return text(asciiText(t.payload), n); },
     {}},
    {"时间",
     [](const Tesk& r, const TeskTexts&, std::size_t) -> CellValue {
         return localTimeText(r.Time);
     },
     {}},
}};

// A text cut to what a table cell can usefully show, at a character boundary, with a mark.
QString cellText(std::string_view text) {
    if (text.size() <= TeskModel::kMaxCellBytes) {
        return fromUtf8(text);
    }
    return fromUtf8(utf8Prefix(text, TeskModel::kMaxCellBytes)) + QChar(0x2026);
}

} // namespace

TeskModel::TeskModel(QObject* parent) : QAbstractTableModel(parent) {}

TeskTexts TeskModel::texts(int row) const {
    const Tesk& r = rowAt(row);
    return splitTexts(r, m_bytes.at(r.chunk, r.offset));
}

TeskModel::CellValue TeskModel::Value(int row, int col) const {
    if (col < 0 || col >= ColumnCount) {
        qFatal("unexpected col");
    }
    return columnValue(col, rowAt(row), texts(row), kWhole);
}

TeskModel::CellValue TeskModel::columnValue(int col, const Tesk& row, const TeskTexts& texts,
                                            std::size_t limit) {
    return kColumns[static_cast<std::size_t>(col)].value(row, texts, limit);
}

QString TeskModel::displayText(int col, const Tesk& row, const TeskTexts& texts,
                               const QLocale& locale) {
    const auto format = [&locale](const auto& value) -> QString {
        using Value = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<Value, std::int64_t>) {
            return QString::number(value);
        } else if constexpr (std::is_same_v<Value, double>) {
            return locale.toString(value, 'f', 2);
        } else {
            return cellText(value);
        }
    };
    // One byte over the limit is enough for cellText to see that the text goes on.
    return std::visit(format, columnValue(col, row, texts, kMaxCellBytes + 1));
}

bool TeskModel::SetChecked(int row, bool checked) {
    rowAt(row).checked = checked;
    return true;
}

// The positions (arrival order) in stable ascending order of the column's key, or their exact
// reverse; a column without a key leaves them as they are. `rowAt` and `textsAt` read a row
// and its texts wherever they are kept: the table, or a snapshot of it on the sort's worker.
template <class RowAt, class TextsAt>
std::vector<std::uint32_t> sortedPositions(std::vector<std::uint32_t> positions, int col,
                                           Qt::SortOrder order, RowAt rowAt, TextsAt textsAt) {
    if (col < 0 || col >= TeskModel::ColumnCount) {
        return positions;
    }
    // Keys are read in arrival order, where the rows lie, whatever the order of the sort before.
    const std::size_t places =
        positions.empty() ? 0
                          : std::size_t{1} + *std::max_element(positions.begin(), positions.end());
    const auto visitor = [&](auto key) {
        using Key = decltype(key);
        if constexpr (std::is_same_v<Key, TextKey>) {
            positions = stablySortedPlaces(positions, places, [&](std::uint32_t position) {
                const Tesk& row = rowAt(position);
                return key(row, textsAt(row));
            });
        } else if constexpr (!std::is_same_v<Key, std::monostate>) {
            positions = stablySortedPlaces(
                positions, places, [&](std::uint32_t position) { return key(rowAt(position)); });
        }
        if constexpr (!std::is_same_v<Key, std::monostate>) {
            if (order == Qt::DescendingOrder) {
                std::reverse(positions.begin(), positions.end());
            }
        }
    };
    std::visit(visitor, kColumns[static_cast<std::size_t>(col)].sortKey);
    return positions;
}

TeskModel::~TeskModel() {
    // A sort on its way owns its snapshot and finishes on its own; its answer finds no table.
    m_handBack.sever();
    m_sortWorker.close(std::chrono::milliseconds(0));
}

bool TeskModel::Sort(int col, Qt::SortOrder order) {
    m_latestSort.store(++m_sortGeneration); // a sort on the worker is superseded
    setSorting(false);
    m_sortColumn = col;
    m_sortOrder = order;
    emit layoutAboutToBeChanged({}, VerticalSortHint);
    m_order = sortedPositions(
        std::move(m_order), col, order,
        [this](std::uint32_t position) -> const Tesk& { return m_rows[position]; },
        [this](const Tesk& row) { return m_bytes.at(row.chunk, row.offset); });
    // The selection is left on the same positions, so it is not carried along with the rows.
    emit layoutChanged({}, VerticalSortHint);
    emit sortChanged(col, order);
    return true;
}

namespace {

// Room for `size` positions and a quarter more, backed by memory at once: made on the worker,
// so that the UI thread that fills it never waits for the kernel to find the pages (tens of
// milliseconds for the 40 MB of ten million rows).
std::vector<std::uint32_t> roomForPositions(std::size_t size) {
    std::vector<std::uint32_t> positions;
    positions.reserve(size + size / 4 + 1024);
    ChunkSupply::backNow(positions.data(), positions.capacity() * sizeof(std::uint32_t));
    return positions;
}

} // namespace

// A large table sorts on the worker, over a snapshot of its rows; the new order replaces the
// old in one step when it is ready, unless another sort or "清空数据" came first. Rows shown
// meanwhile stay after the sorted ones, as any new row does. The copy of the order goes into
// room the worker made (the order the last sort replaced, or new room made first).
void TeskModel::sortInBackground(int col, Qt::SortOrder order) {
    const std::uint64_t generation = ++m_sortGeneration;
    m_latestSort.store(generation);
    m_sortColumn = col;
    m_sortOrder = order;
    emit sortChanged(col, order);
    setSorting(true);
    if (m_spareOrder.capacity() >= m_order.size()) {
        startSort(generation, col, order);
        return;
    }
    // Room made for a sort superseded since is kept for the next.
    const bool posted = m_handBack.run(
        m_sortWorker, [size = m_order.size()] { return roomForPositions(size); },
        [generation, col, order](TeskModel& model, std::vector<std::uint32_t> room) {
            if (room.capacity() > model.m_spareOrder.capacity()) {
                model.m_spareOrder = std::move(room);
            }
            if (generation == model.m_sortGeneration) {
                model.startSort(generation, col, order);
            }
        });
    if (!posted) {
        Sort(col, order); // the worker is gone: sort here rather than not at all
    }
}

void TeskModel::startSort(std::uint64_t generation, int col, Qt::SortOrder order) {
    auto rows = std::make_shared<TableSnapshot>(storageSnapshot());
    rows->m_positions = std::move(m_spareOrder);
    rows->m_positions.assign(m_order.begin(), m_order.end());
    const bool posted =
        m_sortWorker.post([back = m_handBack.handle(), rows, col, order, generation] {
            // A sort superseded before it began is not worth its time.
            bool current = true;
            back.use(
                [&](const TeskModel& model) { current = model.m_latestSort.load() == generation; });
            if (!current) {
                return;
            }
            const std::vector<std::uint32_t> sorted = sortedPositions(
                std::move(rows->m_positions), col, order,
                [&rows](std::uint32_t position) -> const Tesk& {
                    return rows->m_rowBlocks.at(position);
                },
                [&rows](const Tesk& row) { return rows->m_chunks[row.chunk].get() + row.offset; });
            // With room for the rows shown meanwhile.
            std::vector<std::uint32_t> roomy = roomForPositions(sorted.size());
            roomy.assign(sorted.begin(), sorted.end());
            back.post([generation, roomy = std::move(roomy)](TeskModel& model) mutable {
                model.applySorted(generation, std::move(roomy));
            });
        });
    if (!posted) {
        Sort(col, order);
    }
}

void TeskModel::applySorted(std::uint64_t generation, std::vector<std::uint32_t> sorted) {
    if (generation != m_sortGeneration) {
        return;
    }
    setSorting(false);
    emit layoutAboutToBeChanged({}, VerticalSortHint);
    sorted.insert(sorted.end(), m_order.begin() + static_cast<std::ptrdiff_t>(sorted.size()),
                  m_order.end());
    std::swap(m_order, sorted);
    m_spareOrder = std::move(sorted); // the next sort's room
    emit layoutChanged({}, VerticalSortHint);
}

void TeskModel::setSorting(bool sorting) {
    if (sorting != m_sorting) {
        m_sorting = sorting;
        emit sortingChanged(sorting);
    }
}

void TeskModel::Clean() {
    m_latestSort.store(++m_sortGeneration); // a sort on the worker has nothing left to order
    setSorting(false);
    std::vector<std::uint32_t>().swap(m_spareOrder);
    beginResetModel();
    m_rows.clear();
    std::vector<std::uint32_t>().swap(m_order);
    m_bytes.clear();
    m_supply.clear();
    endResetModel();
#if defined(__GLIBC__)
    // A long run's rows are gone: give the freed heap back to the system, not just to malloc.
    malloc_trim(0);
#endif
}

std::int64_t TeskModel::appendBatch(const FrameBatch& batch, bool show) {
    if (batch.empty()) {
        return 0;
    }
    const auto first = static_cast<std::int64_t>(m_rows.size()) + 1;
    const std::string_view bytes = batch.bytes;
    for (Tesk row : batch.rows) {
        // Row by row, so that a chunk's end is never left empty for a whole batch.
        const ByteArena::Place place = m_bytes.append(bytes.substr(row.offset, row.textSize()));
        row.Index = static_cast<std::int64_t>(m_rows.size()) + 1;
        row.chunk = place.chunk;
        row.offset = place.offset;
        m_rows.push_back(row);
    }
    if (show) {
        showAppended();
    }
    return first;
}

void TeskModel::setHeld(bool held) {
    m_held = held;
    if (!held) {
        showHeldRows();
    }
}

void TeskModel::showHeldRows() {
    const auto first = static_cast<std::uint32_t>(m_order.size());
    const auto end = static_cast<std::uint32_t>(m_rows.size());
    if (first == end) {
        return;
    }
    beginInsertRows({}, static_cast<int>(first), static_cast<int>(end) - 1);
    for (std::uint32_t pos = first; pos < end; ++pos) {
        m_order.push_back(pos);
    }
    endInsertRows();
}

const Tesk* TeskModel::recordByIndex(std::int64_t index) const {
    if (index < 1 || static_cast<std::uint64_t>(index) > m_rows.size()) {
        return nullptr;
    }
    return &m_rows[static_cast<std::size_t>(index - 1)];
}

// Rows are in arrival order until the user sorts: the guess costs nothing then.
int TeskModel::rowOfIndex(std::int64_t index) const {
    if (index < 1 || static_cast<std::uint64_t>(index) > m_rows.size()) {
        return -1;
    }
    const auto position = static_cast<std::uint32_t>(index - 1);
    if (position < m_order.size() && m_order[position] == position) {
        return static_cast<int>(position);
    }
    const auto found = std::find(m_order.begin(), m_order.end(), position);
    return found == m_order.end() ? -1 : static_cast<int>(found - m_order.begin());
}

std::string TeskModel::OrigData(int row) const {
    return reindentJson(texts(row).body);
}

std::size_t TeskModel::memoryBytes() const {
    return m_rows.reservedBytes() +
           (m_order.capacity() + m_spareOrder.capacity()) * sizeof(std::uint32_t) +
           m_bytes.reservedBytes();
}

int TeskModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : RowCount();
}

int TeskModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

TableSnapshot TeskModel::snapshot(const std::vector<int>& rows) const {
    TableSnapshot taken = storageSnapshot();
    if (rows.empty()) {
        taken.m_positions = m_order;
    } else {
        taken.m_positions.reserve(rows.size());
        for (const int row : rows) {
            taken.m_positions.push_back(m_order[static_cast<std::size_t>(row)]);
        }
    }
    return taken;
}

TableSnapshot TeskModel::storageSnapshot() const {
    TableSnapshot taken;
    taken.m_rowBlocks.blocks = m_rows.blocks();
    taken.m_chunks = m_bytes.chunks();
    taken.m_locale = m_locale;
    return taken;
}

TeskTexts TableSnapshot::texts(std::size_t i) const {
    const Tesk& r = row(i);
    return splitTexts(r, m_chunks[r.chunk].get() + r.offset);
}

QString TableSnapshot::displayText(std::size_t i, int column) const {
    return TeskModel::displayText(column, row(i), texts(i), m_locale);
}

QVariant TeskModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= RowCount()) {
        return {};
    }
    switch (role) {
    case Qt::DisplayRole:
        return displayText(index.column(), rowAt(index.row()), texts(index.row()), m_locale);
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

const char* TeskModel::columnTitle(int col) {
    return kColumns[static_cast<std::size_t>(col)].title;
}

QVariant TeskModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= ColumnCount) {
        return QAbstractTableModel::headerData(section, orientation, role);
    }
    switch (role) {
    case Qt::DisplayRole:
        return QString::fromUtf8(kColumns[static_cast<std::size_t>(section)].title);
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
    if (RowCount() >= m_backgroundSortRows) {
        sortInBackground(column, order);
    } else {
        Sort(column, order);
    }
}

} // namespace ambrel
