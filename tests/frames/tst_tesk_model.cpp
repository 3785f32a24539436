/*
 * Exercises a Qt table model that numbers frames as they arrive, shows them in a sortable order
 * and can hold new ones back. Rows enter through append(), which wraps them in a batch, and most
 * tests read the result back with order(), the arrival numbers from top to bottom. Sorting is
 * checked both at once and on a worker, along with check marks, storage size, number formats and
 * the cutting of long cells. Tests on the ModelTest fixture also run under Qt's model tester,
 * which watches the signals the model sends.
 */
#include "frames/CellText.h"
#include "frames/TeskModel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace ambrel {
namespace {

// Trailing fields default to zero, so a test names just the columns it sorts by.
struct RowSpec {
    std::string devEui;
    std::int64_t rssi = 0;
    double snr = 0;
    double freq = 0;
};

// Adds the specs as one batch in the order given. Arrival numbers follow that order and continue
// over later calls until Clean() restarts them at 1.
void append(TeskModel& model, const std::vector<RowSpec>& specs) {
    FrameBatch batch;
    for (const RowSpec& spec : specs) {
        Tesk row;
        row.hasGateway = true;
        row.Rssi = spec.rssi;
        row.LoRaSNR = spec.snr;
        row.Frequency = spec.freq;
        batch.add(row, {spec.devEui, "gw", "", "{}"});
    }
    model.appendBatch(batch);
}

// Arrival numbers from top to bottom.
std::vector<std::int64_t> order(const TeskModel& model) {
    std::vector<std::int64_t> indices;
    for (int row = 0; row < model.RowCount(); ++row) {
        indices.push_back(std::get<std::int64_t>(model.Value(row, TeskModel::IndexColumn)));
    }
    return indices;
}

using Order = std::vector<std::int64_t>;

// The tester takes the model's address, so the model is declared first and is destroyed last. In
// Fatal mode a broken model rule ends the run instead of just being logged.
struct ModelTest : testing::Test {
    TeskModel model;
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Fatal};
};

TEST_F(ModelTest, HasElevenTitledColumns) {
    const char* titles[] = {"序号", "终端EUI", "网关EUI", "信号强度",  "信噪比", "频率",
                            "计数", "端口",    "HEX数据", "ASCII数据", "时间"};
    ASSERT_EQ(model.columnCount(), 11);
    for (int col = 0; col < 11; ++col) {
        EXPECT_EQ(model.headerData(col, Qt::Horizontal).toString(), QString::fromUtf8(titles[col]));
    }
}

TEST_F(ModelTest, AscendingIsStableAndDescendingIsItsExactReverse) {
    // RSSI keys: 1:-90 2:-100 3:-90 4:-80 5:-100
    append(model, {{"A", -90}, {"B", -100}, {"C", -90}, {"D", -80}, {"E", -100}});
    ASSERT_TRUE(model.Sort(TeskModel::RssiColumn, Qt::AscendingOrder));
    // Ties keep the order they had: -100 gives 2, 5, then -90 gives 1, 3, then -80 gives 4.
    EXPECT_EQ(order(model), (Order{2, 5, 1, 3, 4}));
    ASSERT_TRUE(model.Sort(TeskModel::RssiColumn, Qt::DescendingOrder));
    EXPECT_EQ(order(model), (Order{4, 3, 1, 5, 2}));
    // Descending reverses the ascending result of the rows as they stand now.
    ASSERT_TRUE(model.Sort(TeskModel::RssiColumn, Qt::DescendingOrder));
    // The rows stood as 4, 3, 1, 5, 2. A stable ascending sort of these gives 5, 2, 3, 1, 4, and
    // its reverse is 4, 1, 3, 2, 5, so repeating a descending sort swaps the ties.
    EXPECT_EQ(order(model), (Order{4, 1, 3, 2, 5}));
}

TEST_F(ModelTest, SortsTextBytewiseAndTiesOfThreeReverse) {
    append(model, {{"b"}, {"B"}, {"a"}, {"ab"}, {"B"}, {"B"}});
    model.Sort(TeskModel::DevEuiColumn, Qt::AscendingOrder);
    // Upper case bytes come before lower case ones, and "a" before "ab" because a prefix sorts
    // first. The three "B" rows stay in arrival order 2, 5, 6.
    EXPECT_EQ(order(model), (Order{2, 5, 6, 3, 4, 1}));
    model.Sort(TeskModel::DevEuiColumn, Qt::DescendingOrder);
    EXPECT_EQ(order(model), (Order{1, 4, 3, 6, 5, 2}));
}

TEST_F(ModelTest, ColumnsWithoutKeyKeepTheOrderButTakeTheSortState) {
    append(model, {{"C", 0, 3.5, 868.1}, {"A", 0, -1, 433.3}, {"B", 0, 2, 500}});
    model.Sort(TeskModel::FrequencyColumn, Qt::AscendingOrder);
    const Order sorted{2, 3, 1};
    EXPECT_EQ(order(model), sorted);
    // Attached after the first sort, so that one is not counted. Six columns in two directions
    // then give the 12 signals, sent even though no row moves.
    QSignalSpy changed(&model, &TeskModel::sortChanged);
    for (const int col : {2, 6, 7, 8, 9, 10}) {
        for (const auto direction : {Qt::AscendingOrder, Qt::DescendingOrder}) {
            model.Sort(col, direction);
            EXPECT_EQ(order(model), sorted);
            EXPECT_EQ(model.sortColumn(), col);
            EXPECT_EQ(model.sortOrder(), direction);
        }
    }
    EXPECT_EQ(changed.count(), 12);
    model.Sort(TeskModel::SnrColumn, Qt::DescendingOrder);
    EXPECT_EQ(order(model), (Order{1, 3, 2}));
}

TEST_F(ModelTest, NewRowsGoToTheEndWhateverTheSortAndCleanKeepsTheSortState) {
    append(model, {{"A", -50}, {"B", -100}});
    model.Sort(TeskModel::RssiColumn, Qt::AscendingOrder);
    append(model, {{"C", -120}});
    EXPECT_EQ(order(model), (Order{2, 1, 3}));
    // Row 0 shows arrival number 2 at this point, which the sort by number moves to row 1.
    model.SetChecked(0, true);
    model.Sort(TeskModel::IndexColumn, Qt::AscendingOrder);
    EXPECT_TRUE(model.Checked(1)); // the mark travels with its row
    EXPECT_FALSE(model.Checked(0));

    model.Sort(TeskModel::DevEuiColumn, Qt::DescendingOrder);
    model.Clean();
    EXPECT_EQ(model.RowCount(), 0);
    EXPECT_EQ(model.sortColumn(), TeskModel::DevEuiColumn);
    EXPECT_EQ(model.sortOrder(), Qt::DescendingOrder);
    append(model, {{"D"}});
    // Numbering starts again at 1 after emptying, while the sort column and direction stay as they
    // were.
    EXPECT_EQ(order(model), (Order{1}));
    EXPECT_FALSE(model.Checked(0));
}

// A large table sorts on the worker: the same order as at once, rows shown meanwhile after the
// sorted ones, and a later sort or "清空数据" supersedes one on its way.
TEST_F(ModelTest, ALargeTableSortsOnTheWorkerAsItWouldAtOnce) {
    // Returns at once when no sort is running, and otherwise runs the event loop for up to ten
    // seconds until the sorting state changes.
    const auto finish = [&] {
        return !model.isSorting() || QSignalSpy(&model, &TeskModel::sortingChanged).wait(10000);
    };
    std::vector<RowSpec> rows;
    for (int i = 0; i < 40; ++i) {
        // The small moduli give five names, eleven levels and four ratios over 40 rows, so there
        // are many ties and an unstable sort would show.
        rows.push_back({std::string(1, static_cast<char>('a' + i * 7 % 5)), -(i * 13 % 11),
                        static_cast<double>(i % 4)});
    }
    append(model, rows);
    TeskModel reference;
    append(reference, rows);
    // Lowers the row count from which sorting goes to the worker, so that 40 rows are enough.
    model.setBackgroundSortRows(10);
    QSignalSpy sorting(&model, &TeskModel::sortingChanged);
    for (const int col : {TeskModel::RssiColumn, TeskModel::DevEuiColumn, TeskModel::SnrColumn}) {
        for (const auto direction : {Qt::AscendingOrder, Qt::DescendingOrder}) {
            model.sort(col, direction);
            EXPECT_TRUE(model.isSorting());
            EXPECT_EQ(model.sortColumn(), col); // the header shows the sort at once
            ASSERT_TRUE(finish());
            // The reference has to go through the same sorts in the same sequence, because ties
            // depend on the order the previous sort left.
            reference.Sort(col, direction);
            EXPECT_EQ(order(model), order(reference)) << col << " " << direction;
        }
    }
    // Three columns in two directions with two changes each make 12.
    EXPECT_EQ(sorting.count(), 12); // on, off for each

    model.sort(TeskModel::RssiColumn, Qt::AscendingOrder);
    append(model, {{"z", 5}}); // arrives during the sort
    ASSERT_TRUE(finish());
    // The reference never gets the late row, so its order covers the 40 rows being sorted and
    // number 41 is added by hand.
    reference.Sort(TeskModel::RssiColumn, Qt::AscendingOrder);
    Order expected = order(reference);
    expected.push_back(41);
    EXPECT_EQ(order(model), expected);

    model.sort(TeskModel::DevEuiColumn, Qt::AscendingOrder);
    model.sort(TeskModel::IndexColumn, Qt::DescendingOrder); // supersedes the first
    ASSERT_TRUE(finish());
    // Number 41 on top and 1 at the bottom is the descending order by number, so the second
    // request won.
    EXPECT_EQ(order(model).front(), 41);
    EXPECT_EQ(order(model).back(), 1);

    model.sort(TeskModel::DevEuiColumn, Qt::AscendingOrder);
    model.Clean();
    // Emptying the table ends the sorting state immediately, without waiting for the worker.
    EXPECT_FALSE(model.isSorting());
    append(model, {{"b"}, {"a"}});
    // Long enough for the worker's answer, which must change nothing.
    QSignalSpy(&model, &TeskModel::layoutChanged).wait(200);
    EXPECT_EQ(order(model), (Order{1, 2})); // the old sort's order never lands
}

TEST_F(ModelTest, HeldRowsKeepTheirArrivalNumbersAndShowInOneInsertion) {
    append(model, {{"A", -50}, {"B", -100}});
    model.Sort(TeskModel::RssiColumn, Qt::AscendingOrder);
    QSignalSpy inserted(&model, &TeskModel::rowsInserted);
    model.setHeld(true);
    append(model, {{"C", -120}});
    append(model, {{"D", -10}, {"E", -20}});
    model.Sort(TeskModel::RssiColumn, Qt::DescendingOrder); // sorts what is shown
    // -50 stands above -100 in descending order; the three held rows take no part although they
    // are already numbered.
    EXPECT_EQ(order(model), (Order{1, 2}));
    EXPECT_EQ(model.heldCount(), 3);
    EXPECT_EQ(inserted.count(), 0);

    model.setHeld(false);
    // Released rows go to the end in arrival order, even though the current sort is descending by
    // RSSI and their levels are -120, -10 and -20.
    EXPECT_EQ(order(model), (Order{1, 2, 3, 4, 5}));
    EXPECT_EQ(model.heldCount(), 0);
    ASSERT_EQ(inserted.count(), 1);
    // The signal's arguments are parent, first and last row: rows 2 to 4 arrive together.
    EXPECT_EQ(inserted.at(0).at(1).toInt(), 2);
    EXPECT_EQ(inserted.at(0).at(2).toInt(), 4);

    model.setHeld(true);
    append(model, {{"F"}});
    model.Clean(); // empties the held rows too, and stays held
    append(model, {{"G"}});
    EXPECT_EQ(model.RowCount(), 0);
    model.setHeld(false);
    // "F" was dropped while held and the numbering restarted, so "G" is number 1.
    EXPECT_EQ(order(model), (Order{1}));
}

// Batches are stored row by row: a batch that does not fit a chunk's end no longer leaves it
// empty, and emptying the table gives all of it back.
TEST_F(ModelTest, StorageKeepsCloseToTheBytesStoredAndCleanGivesItBack) {
    const std::string body(5000, 'x');
    std::size_t stored = 0;
    for (int batch = 0; batch < 40; ++batch) {
        FrameBatch rows;
        for (int row = 0; row < 300; ++row) {
            rows.add(Tesk{}, {"0102030405060708", "gw", "", body});
            // Counts the text bytes of one row: 16 for the device EUI, 2 for "gw" and 5000 for the
            // body. Over 12000 rows that is 60,216,000.
            stored += 16 + 2 + body.size();
        }
        model.appendBatch(rows);
    }
    // The allowance beyond the texts is one chunk for records and eight bytes a row, 96,000 in
    // all. The check below adds one more arena chunk for a partly filled end.
    const std::size_t records = ChunkSupply::kChunkSize + 2 * 12000 * sizeof(std::uint32_t);
    EXPECT_LT(model.memoryBytes(), stored + ByteArena::kChunkSize + records);
    model.Clean();
    EXPECT_EQ(model.memoryBytes(), 0u);
}

TEST_F(ModelTest, CheckBoxesAreEditedThroughTheView) {
    append(model, {{"A"}});
    const QModelIndex cell = model.index(0, TeskModel::IndexColumn);
    EXPECT_TRUE(model.flags(cell) & Qt::ItemIsUserCheckable);
    EXPECT_EQ(model.data(cell, Qt::CheckStateRole).toInt(), Qt::Unchecked);
    EXPECT_TRUE(model.setData(cell, Qt::Checked, Qt::CheckStateRole));
    EXPECT_TRUE(model.Checked(0));
    EXPECT_FALSE(model.flags(model.index(0, 1)) & Qt::ItemIsUserCheckable);
}

TEST(ModelFormat, RealsHaveTwoDecimalsInTheLocaleWithGrouping) {
    const struct {
        QLocale locale;
        double value;
        const char* shown;
    } cases[] = {
        {QLocale(QLocale::English, QLocale::UnitedStates), 471.9, "471.90"},
        {QLocale(QLocale::English, QLocale::UnitedStates), -7.25, "-7.25"},
        {QLocale(QLocale::English, QLocale::UnitedStates), 1234.5, "1,234.50"},
        {QLocale(QLocale::English, QLocale::UnitedStates), 0.005, "0.01"},
        {QLocale(QLocale::German, QLocale::Germany), 1234.5, "1.234,50"},
    };
    for (const auto& c : cases) {
        // Set before the model is built, so no model starts under the locale of the previous case.
        QLocale::setDefault(c.locale);
        TeskModel model;
        append(model, {{"A", -105, c.value, c.value}});
        EXPECT_EQ(model.data(model.index(0, TeskModel::SnrColumn)).toString(), c.shown);
        EXPECT_EQ(model.data(model.index(0, TeskModel::FrequencyColumn)).toString(), c.shown);
        EXPECT_EQ(model.data(model.index(0, TeskModel::RssiColumn)).toString(), "-105");
    }
    // The default locale belongs to the whole process; without this, later tests would format
    // numbers the German way.
    QLocale::setDefault(QLocale::c());
}

TEST(CellText, PrintableTextEscapesControlsAndBytesThatAreNotUtf8) {
    // Bytes that do not form UTF-8 are shown one by one as \xNN, while a control character that
    // decodes properly, such as U+0085, is shown by its code point. The first case passes its
    // length because a plain literal would end at the zero byte.
    const struct {
        std::string_view bytes;
        std::string_view shown;
    } cases[] = {
        {std::string_view("a\0b", 3), "a\\x00b"},
        {"line\r\n\tend\x7f", "line\\r\\n\\tend\\x7f"},
        {"\xff\xc3(\xe4\xb8", "\\xff\\xc3(\\xe4\\xb8"}, // stray, cut short, cut at the end
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},            // a surrogate
        {"\xc2\x85|\xc2\xa0", "\\u0085|\xc2\xa0"},      // NEL is a control, NBSP is not
        {"数据包 {\"a\":1}", "数据包 {\"a\":1}"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(printableText(c.bytes), c.shown) << c.bytes;
    }
}

TEST(ModelDeathTest, ColumnOutsideTheTableStopsTheProgram) {
    TeskModel model;
    append(model, {{"A"}});
    // EXPECT_DEATH runs the call in a child process and matches what it prints to stderr. Column
    // 11 is one past the last.
    EXPECT_DEATH((void)model.Value(0, 11), "unexpected col");
    EXPECT_DEATH((void)model.Value(0, -1), "unexpected col");
}

// Laying out a cell of megabytes on every repaint froze the window: long texts are shown cut.
TEST(TeskModel, ShowsLongCellTextsCutButKeepsTheirValues) {
    TeskModel model;
    const std::string payload(100000, 'A');
    // The limit falls after the first byte of 中, so the shown text has to step back to the last
    // "e" instead of splitting the character.
    const std::string longEui = std::string(TeskModel::kMaxCellBytes - 1, 'e') + "中文";
    FrameBatch batch;
    batch.add(Tesk{}, {longEui, "gw", payload, "{}"});
    batch.add(Tesk{}, {"short", "gw", "AB", "{}"});
    model.appendBatch(batch);
    const auto shown = [&](int row, int col) {
        return model.data(model.index(row, col)).toString();
    };
    const QString ellipsis(QChar(0x2026));
    // "A" is 41 in hex, so filling the limit with 4s and turning each pair 44 into 41 builds the
    // expected digits.
    EXPECT_EQ(shown(0, TeskModel::HexColumn),
              QString(TeskModel::kMaxCellBytes, '4').replace("44", "41") + ellipsis);
    EXPECT_EQ(shown(0, TeskModel::AsciiColumn), QString(TeskModel::kMaxCellBytes, 'A') + ellipsis);
    // Cut at a character boundary, never inside a UTF-8 sequence.
    EXPECT_EQ(shown(0, TeskModel::DevEuiColumn),
              QString(TeskModel::kMaxCellBytes - 1, 'e') + ellipsis);
    EXPECT_EQ(std::get<std::string>(model.Value(0, TeskModel::AsciiColumn)), payload);
    // Two digits a byte: the value keeps the full 100000 bytes that the cell does not show.
    EXPECT_EQ(std::get<std::string>(model.Value(0, TeskModel::HexColumn)).size(), 200000u);
    EXPECT_EQ(shown(1, TeskModel::HexColumn), "4142");
    EXPECT_EQ(shown(1, TeskModel::AsciiColumn), "AB");
}

} // namespace
} // namespace ambrel
