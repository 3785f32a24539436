/*
 * Checks what the actions on selected table rows do with the clipboard and the message box:
 * copying EUIs, showing or copying raw JSON, and toggling a row from the keyboard. The fixture
 * fills the table with ten frames; a test then selects rows, runs an action and compares the
 * result with the expected text. body() and laidOut() have to agree on names and RSSI for a given
 * number, or the raw data comparisons break.
 */
#include "app/rows/RowActionsController.h"
#include "support/MessageBoxes.h"
#include "support/Uplinks.h"
#include "support/WindowFixture.h"

#include <QCheckBox>
#include <QClipboard>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <gtest/gtest.h>

namespace ambrel {
namespace {

using ambrel::testing::BoxAnswerer;
using ambrel::testing::Window;

// RSSI is spread so that sorting by it changes the row order: numbers 0 to 4 give -100, -93, -99,
// -92 and -98, and the first ten are all different.
std::string body(int n) {
    return testing::uplinkBody({.devEui = "dev" + std::to_string(n),
                                .gateways = {{"gw" + std::to_string(n), -100 + (n * 7) % 13}}});
}

// Has no newline at the end; callers add one after each row, as the actions do.
std::string laidOut(int n) {
    return "{\n  \"app\": {\n    \"moteeui\": \"dev" + std::to_string(n) +
           "\",\n    \"gwrx\": [\n      {\n        \"eui\": \"gw" + std::to_string(n) +
           "\",\n        \"rssi\": " + std::to_string(-100 + (n * 7) % 13) +
           "\n      }\n    ]\n  }\n}";
}

struct RowActions : ::testing::Test {
    BoxAnswerer answerer;
    Window w;
    QTableView* tv = w.get<QTableView>("tv");

    RowActions() {
        for (int n = 0; n < 10; ++n) {
            w.window->feed()->handleUplink("/gateway/g/up", body(n),
                                           testing::secondsAt(1709647629));
        }
        w.window->feed()->flush();
    }
    // Rows are added in the order given, so {9, 0, 5} tests that the result follows the table and
    // not the order of selecting.
    void select(std::initializer_list<int> rows) {
        tv->selectionModel()->clear();
        for (const int row : rows) {
            tv->selectionModel()->select(w.window->model()->index(row, 0),
                                         QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }
    // The clipboard starts with a known word, so getting "before" back means the action left it
    // alone, while an empty string means an empty selection was copied. The text is read at once,
    // so a result that a worker delivers later is not seen here.
    QString clipboardAfter(void (TeskMainWindow::*action)()) {
        QGuiApplication::clipboard()->setText("before");
        (w.window.get()->*action)();
        return QGuiApplication::clipboard()->text();
    }
};

TEST_F(RowActions, CopiesTheSelectedRowsInTableOrder) {
    ASSERT_EQ(w.window->model()->RowCount(), 10);
    const struct {
        std::initializer_list<int> rows;
        const char* devices;
        const char* gateways;
    } cases[] = {
        {{}, "", ""},
        {{4}, "dev4", "gw4"},
        {{3, 4}, "dev3,dev4", "gw3,gw4"},
        {{9, 0, 5}, "dev0,dev5,dev9", "gw0,gw5,gw9"},
    };
    for (const auto& c : cases) {
        select(c.rows);
        EXPECT_EQ(clipboardAfter(&TeskMainWindow::tv_ItemDevEUICopy), c.devices);
        EXPECT_EQ(clipboardAfter(&TeskMainWindow::tv_ItemGwEUICopy), c.gateways);
    }
    select({3, 4});
    EXPECT_EQ(clipboardAfter(&TeskMainWindow::tv_ItemCopy).toStdString(),
              laidOut(3) + "\n" + laidOut(4) + "\n");
    // After a sort by RSSI, the positions show other rows.
    w.window->model()->Sort(TeskModel::RssiColumn, Qt::AscendingOrder);
    // Ascending RSSI puts dev0 (-100), dev2 (-99) and dev4 (-98) first, so positions 1 and 2 are
    // now dev2 and dev4.
    select({1, 2});
    EXPECT_EQ(clipboardAfter(&TeskMainWindow::tv_ItemDevEUICopy), "dev2,dev4");
    EXPECT_TRUE(answerer.boxes.empty());
}

TEST_F(RowActions, ActivationShowsTheRawJsonOfEverySelectedRow) {
    select({1, 2, 7});
    // Return acts on the current cell, so one has to be set; doing that replaces the selection
    // with row 2, and rows 1 and 7 are added again afterwards.
    tv->setCurrentIndex(w.window->model()->index(2, 0));
    tv->selectionModel()->select(w.window->model()->index(1, 0),
                                 QItemSelectionModel::Select | QItemSelectionModel::Rows);
    tv->selectionModel()->select(w.window->model()->index(7, 0),
                                 QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QTest::keyClick(tv, Qt::Key_Return);
    ASSERT_EQ(answerer.boxes.size(), 1u);
    EXPECT_EQ(answerer.boxes[0].title, "原始数据");
    EXPECT_EQ(answerer.boxes[0].icon, QMessageBox::NoIcon);
    EXPECT_EQ(answerer.boxes[0].parent, w.window.get());
    EXPECT_EQ(answerer.boxes[0].text.toStdString(),
              laidOut(1) + "\n" + laidOut(2) + "\n" + laidOut(7) + "\n");
    select({});
    w.window->tv_ItemActivated();
    ASSERT_EQ(answerer.boxes.size(), 2u);
    EXPECT_EQ(answerer.boxes[1].text, "");
}

// The raw data of many rows is made on a worker: the action returns at once, the text is
// the same as made at once, and the selection may change meanwhile.
TEST_F(RowActions, RawDataOfManyRowsIsMadeOnAWorker) {
    constexpr int kRows = static_cast<int>(RowActionsController::kBackgroundRows) + 10;
    // The fixture already supplied frames 0 to 9, so counting goes on from 10 to end up just past
    // the background limit.
    for (int n = 10; n < kRows; ++n) {
        w.window->feed()->handleUplink("/gateway/g/up", body(n), testing::secondsAt(1709647629));
    }
    w.window->feed()->flush();
    ASSERT_EQ(w.window->model()->RowCount(), kRows);
    tv->selectAll();
    QGuiApplication::clipboard()->setText("before");
    w.window->tv_ItemCopy();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "before");
    // Changed before the worker's text arrives: the result must still hold the rows that were
    // selected when the action ran.
    select({1});
    ASSERT_TRUE(
        BoxAnswerer::waitFor([&] { return QGuiApplication::clipboard()->text() != "before"; }));
    std::string expected;
    for (int n = 0; n < kRows; ++n) {
        expected += laidOut(n) + "\n";
    }
    // Compared with == so that a failure does not print two very long texts.
    EXPECT_TRUE(QGuiApplication::clipboard()->text().toStdString() == expected);
    EXPECT_EQ(clipboardAfter(&TeskMainWindow::tv_ItemCopy).toStdString(), laidOut(1) + "\n");
}

// Raw data past its bounds: the box shows the rows that fit and says what it leaves out; a copy
// is refused whole, the clipboard keeping what it had; a copy within the bound goes through.
TEST_F(RowActions, RawDataPastItsBoundsIsShownInPartAndNotCopied) {
    const std::string firstThree = laidOut(0) + "\n" + laidOut(1) + "\n" + laidOut(2) + "\n";
    const std::size_t threeRows = firstThree.size();
    RowActionsController& actions = *w.window->rowActions();
    // Both bounds are exactly the size of three rows with their newlines, so three rows fit to the
    // byte and a fourth goes over.
    actions.setRawDataBounds(threeRows, threeRows);
    select({0, 1, 2, 3});
    w.window->tv_ItemActivated();
    ASSERT_EQ(answerer.boxes.size(), 1u);
    const std::string shown = answerer.boxes[0].text.toStdString();
    EXPECT_EQ(shown.substr(0, threeRows), firstThree);
    EXPECT_NE(shown.find("所选 4 行的原始数据超过"), std::string::npos) << shown;
    EXPECT_NE(shown.find("只显示前 3 行"), std::string::npos) << shown;

    EXPECT_EQ(clipboardAfter(&TeskMainWindow::tv_ItemCopy), "before");
    ASSERT_EQ(answerer.boxes.size(), 2u);
    EXPECT_TRUE(answerer.boxes[1].text.startsWith("复制原始数据错误:所选 4 行的原始数据超过"))
        << answerer.boxes[1].text.toStdString();
    select({0, 1, 2});
    EXPECT_EQ(clipboardAfter(&TeskMainWindow::tv_ItemCopy).toStdString(), firstThree);
    EXPECT_EQ(answerer.boxes.size(), 2u);
}

TEST_F(RowActions, SpaceTogglesTheCheckBoxOfTheCurrentRow) {
    tv->setCurrentIndex(w.window->model()->index(3, TeskModel::HexColumn));
    QTest::keyClick(tv, Qt::Key_Space);
    EXPECT_TRUE(w.window->model()->Checked(3));
    QTest::keyClick(tv, Qt::Key_Space);
    EXPECT_FALSE(w.window->model()->Checked(3));
}

TEST_F(RowActions, NewFramesLeaveNoSelectionAndNoCurrentRow) {
    select({1, 2});
    tv->setCurrentIndex(w.window->model()->index(2, 0));
    w.window->feed()->handleUplink("/gateway/g/up", body(10), testing::secondsAt(1709647629));
    w.window->feed()->flush();
    EXPECT_TRUE(tv->selectionModel()->selectedIndexes().isEmpty());
    EXPECT_FALSE(tv->currentIndex().isValid());
}

TEST_F(RowActions, TextWithANulIsRefusedAndTheClipboardKept) {
    w.window->feed()->handleUplink("/gateway/g/up", R"({"app":{"moteeui":"a\u0000b"}})",
                                   testing::secondsAt(1709647629));
    w.window->feed()->flush();
    select({10});
    EXPECT_EQ(clipboardAfter(&TeskMainWindow::tv_ItemDevEUICopy), "before");
    ASSERT_EQ(answerer.boxes.size(), 1u);
    EXPECT_TRUE(answerer.boxes[0].text.startsWith("复制终端EUI错误:"));
    EXPECT_EQ(answerer.boxes[0].title, "错误");
}

} // namespace
} // namespace ambrel
