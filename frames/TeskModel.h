#pragma once

#include "core/BackgroundWorker.h"
#include "core/HandBack.h"
#include "frames/ByteArena.h"
#include "frames/RowStore.h"
#include "frames/TableSnapshot.h"
#include "frames/Tesk.h"

#include <QAbstractTableModel>
#include <QLocale>
#include <atomic>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace ambrel {

// The received-frame table: rows in arrival order, shown in the order of the last sort.
// Only the UI thread touches it; rows come in batches from the network thread's hand-off.
class TeskModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column : int {
        IndexColumn,
        DevEuiColumn,
        GatewayColumn,
        RssiColumn,
        SnrColumn,
        FrequencyColumn,
        FCntColumn,
        FPortColumn,
        HexColumn,
        AsciiColumn,
        TimeColumn,
        ColumnCount
    };
    // Longer cell texts are shown cut, ending in "…"; Value() and the row actions keep all.
    static constexpr std::size_t kMaxCellBytes = 4096;
    // A cell as a typed value: integer, real or text.
    using CellValue = std::variant<std::int64_t, double, std::string>;

    // From this many rows on, a sort asked for by the view runs on a worker.
    static constexpr int kBackgroundSortRows = 200000;

    explicit TeskModel(QObject* parent = nullptr);
    ~TeskModel() override;

    int RowCount() const { return static_cast<int>(m_order.size()); }
    // Stops the program with "unexpected col" for a column outside the table.
    CellValue Value(int row, int col) const;
    bool Checked(int row) const { return rowAt(row).checked; }
    bool SetChecked(int row, bool checked);
    // Stable ascending sort by the column's key; descending is the exact reverse of it.
    // Columns without a key keep the order but still become the sort column. At once, on the
    // calling thread; the view's sort() leaves a large table's to a worker.
    bool Sort(int col, Qt::SortOrder order);
    // While a sort runs on the worker; sortingChanged() tells when it starts and ends.
    bool isSorting() const { return m_sorting; }
    // The rows from which the view's sorts run on the worker (kBackgroundSortRows).
    void setBackgroundSortRows(int rows) { m_backgroundSortRows = rows; }
    // Empties the table; the sort state stays.
    void Clean();

    // Appends the batch's rows at the end, whatever the sort. Each row takes its arrival number
    // here, whether it is shown at once or held; gives the first one (0 for an empty batch).
    // With `show` false the rows wait for showAppended(), so that several batches cost the view
    // one insertion.
    std::int64_t appendBatch(const FrameBatch& batch, bool show = true);
    // Shows the rows appended and not shown yet, unless the table is held.
    void showAppended() {
        if (!m_held) {
            showHeldRows();
        }
    }
    // While held, appended rows are kept in arrival order but the table does not change;
    // releasing shows every held row in one insertion. Clean() empties the held rows too.
    void setHeld(bool held);
    bool isHeld() const { return m_held; }
    int heldCount() const { return static_cast<int>(m_rows.size() - m_order.size()); }

    int sortColumn() const { return m_sortColumn; }
    Qt::SortOrder sortOrder() const { return m_sortOrder; }

    std::string_view devEui(int row) const { return texts(row).devEui; }
    std::string_view gatewayId(int row) const { return texts(row).gatewayId; }
    // The received body, re-indented.
    std::string OrigData(int row) const;
    // The received body as it came.
    std::string_view rawBody(int row) const { return texts(row).body; }
    // The row's numbers as stored.
    const Tesk& record(int row) const { return rowAt(row); }
    // The row of an arrival number, shown or held, with its texts; none when the table has no
    // such row (it was emptied since).
    const Tesk* recordByIndex(std::int64_t index) const;
    // The position in the current order of the row with this arrival number; -1 when it is not
    // shown (held while paused, or emptied since).
    int rowOfIndex(std::int64_t index) const;
    TeskTexts textsOf(const Tesk& row) const {
        return splitTexts(row, m_bytes.at(row.chunk, row.offset));
    }

    // The rows at `rows` (positions in the current order; every row when empty), for reading
    // on another thread.
    TableSnapshot snapshot(const std::vector<int>& rows = {}) const;
    // A cell's value and the text the table shows for it, for the model and its snapshots.
    static CellValue columnValue(int col, const Tesk& row, const TeskTexts& texts,
                                 std::size_t limit);
    static QString displayText(int col, const Tesk& row, const TeskTexts& texts,
                               const QLocale& locale);
    // The column's title, UTF-8.
    static const char* columnTitle(int col);

    // Bytes held for the rows: records, order and texts.
    std::size_t memoryBytes() const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

signals:
    void sortChanged(int column, Qt::SortOrder order);
    void sortingChanged(bool sorting);

private:
    const Tesk& rowAt(int row) const { return m_rows[m_order[static_cast<std::size_t>(row)]]; }
    Tesk& rowAt(int row) { return m_rows[m_order[static_cast<std::size_t>(row)]]; }
    TeskTexts texts(int row) const;
    void showHeldRows();
    void sortInBackground(int col, Qt::SortOrder order);
    void startSort(std::uint64_t generation, int col, Qt::SortOrder order);
    // The storage of the rows, without positions.
    TableSnapshot storageSnapshot() const;
    void applySorted(std::uint64_t generation, std::vector<std::uint32_t> sorted);
    void setSorting(bool sorting);

    ChunkSupply m_supply;                    // for the rows and their texts
    RowStore m_rows{m_supply};               // arrival order
    std::vector<std::uint32_t> m_order;      // view position -> arrival position; shown rows only
    std::vector<std::uint32_t> m_spareOrder; // room for the next background sort's copy
    ByteArena m_bytes{m_supply};
    bool m_held = false;
    int m_sortColumn = 0;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
    QLocale m_locale;
    int m_backgroundSortRows = kBackgroundSortRows;
    bool m_sorting = false;
    std::uint64_t m_sortGeneration = 0;         // each sort and each Clean() takes a new one
    std::atomic<std::uint64_t> m_latestSort{0}; // read by the worker
    HandBack<TeskModel> m_handBack{this};       // the worker's answers
    BackgroundWorker m_sortWorker;
};

} // namespace ambrel
