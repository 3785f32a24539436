/*
 * Drives a whole application window through gtest cases: synthetic uplink frames go straight into
 * the window's feed, and the results are read back from its widgets, the clipboard and exported
 * files. The LiveView fixture owns the window and numbers the frames, so a test can predict device
 * ids and counts. After feeding, a test flushes the feed or waits for a polled condition before it
 * reads counts or rows that are filled in later. Log, statistics and export windows are reached by
 * triggering the same actions and buttons a user would, then found by object name. Several tests
 * end by checking that no message box was recorded.
 */
#include "app/live/FailureLogWindow.h"
#include "app/statistics/LinkStatisticsWindow.h"
#include "core/Files.h"
#include "support/MessageBoxes.h"
#include "support/Uplinks.h"
#include "support/WindowFixture.h"
#include "tools/GatewaySimulator.h"

#include <QAction>
#include <QChartView>
#include <QClipboard>
#include <QColor>
#include <QFile>
#include <QLabel>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStatusBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QXYSeries>
#include <gtest/gtest.h>

namespace ambrel {
namespace {

using ambrel::testing::BoxAnswerer;
using ambrel::testing::Window;

// Carries the gateway id that uplink() also puts in its bodies. A string_view is not promised to
// end in a null character, so conversions pass its size along with its data.
constexpr std::string_view kTopic = "/gateway/1112131415161718/up";

// The suffix stays two digits, 10 to 99, which keeps the EUI at 16 characters. Frame 1 gets
// 0080000000000011 and frame 2 ends in 12, while frame 90 wraps to 10 and frame 91 shares its EUI
// with frame 1. The sequence number does not wrap, so it still tells such frames apart.
std::string uplink(int n) {
    return testing::uplinkBody({.devEui = "00800000000000" + std::to_string(10 + n % 90),
                                .seqno = static_cast<std::uint32_t>(n),
                                .gateways = {{"1112131415161718", -90}}});
}

// gtest builds a fresh fixture for each test, so no rows, filters or counts carry over.
// Declaration order matters: the answerer exists before the window is built and outlives it, and
// tv is looked up in w, so it has to come after w.
struct LiveView : ::testing::Test {
    BoxAnswerer answerer;
    Window w;
    QTableView* tv = w.get<QTableView>("tv");
    // Number of the last frame sent by receive(). It keeps rising across calls within a test, so
    // receive(3) followed by receive(2) sends frames 1 to 3 and then 4 and 5. Frames passed
    // directly to handleUplink() are not counted here.
    int received = 0;

    // All frames carry the same timestamp; what differs between them is the sequence number and
    // the EUI suffix.
    void receive(int frames) {
        for (int i = 0; i < frames; ++i) {
            w.window->feed()->handleUplink(kTopic, uplink(++received),
                                           testing::secondsAt(1709647629));
        }
        // The flush hands over the batched frames now rather than at some later moment. Events are
        // then processed because Qt item views can postpone their layout to the event loop, and
        // atBottom() would otherwise compare against an outdated scroll range.
        w.window->feed()->flush();
        QApplication::processEvents();
    }
    // Also true when everything fits and the range is 0, so a test has to make sure first that the
    // table really scrolls.
    bool atBottom() const {
        return tv->verticalScrollBar()->value() == tv->verticalScrollBar()->maximum();
    }
    QAction* action(const char* name) const { return w.get<QAction>(name); }
    // Status entries are either plain labels or clickable tool buttons, and both are read the same
    // way here. The name must belong to one of these two kinds, because the second cast is used
    // without a check.
    QString statusText(const char* name) const {
        auto* widget = w.window->statusBar()->findChild<QWidget*>(name);
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            return label->text();
        }
        return qobject_cast<QToolButton*>(widget)->text();
    }
};

TEST_F(LiveView, MenuAndStatusBarLeaveTheFormAndItsTabChainAlone) {
    QStringList menus;
    for (const QAction* menu : w.window->menuBar()->actions()) {
        menus << menu->text();
    }
    EXPECT_EQ(menus, QStringList({"文件(&F)", "视图(&V)", "工具(&T)", "帮助(&H)"}));
    QMenu* view = w.window->menuBar()->actions().at(1)->menu();
    QStringList entries;
    for (const QAction* entry : view->actions()) {
        entries << entry->text();
    }
    EXPECT_EQ(entries,
              QStringList({"暂停显示", "跟随最新", "", "链路统计", "解析失败记录", "帧详情"}));
    EXPECT_EQ(action("pauseAction")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_P));
    EXPECT_FALSE(action("pauseAction")->isChecked());
    EXPECT_TRUE(action("followAction")->isChecked());
    EXPECT_EQ(action("quitAction")->shortcut(), QKeySequence(QKeySequence::Quit));

    QWidget* start = w.get<QWidget>("host");
    QWidget* widget = start;
    // Qt's focus chain is a ring, so following it from any widget leads back to the start and ends
    // the loop. Do-while is needed since the condition is already false at the first widget. A
    // visible widget outside the central form that accepts Tab, such as a status bar button, fails
    // the check.
    do {
        if ((widget->focusPolicy() & Qt::TabFocus) && widget->isVisible()) {
            EXPECT_TRUE(w.window->centralWidget()->isAncestorOf(widget))
                << widget->metaObject()->className() << " " << widget->objectName().toStdString();
        }
        widget = widget->nextInFocusChain();
    } while (widget != start);
}

TEST_F(LiveView, FollowsTheNewestRowOnlyFromTheBottom) {
    receive(200);
    // Without a scrollable range the bottom checks below would pass for any behaviour, as value
    // and maximum would both be 0.
    ASSERT_GT(tv->verticalScrollBar()->maximum(), 0);
    EXPECT_TRUE(atBottom());
    receive(50);
    EXPECT_TRUE(atBottom());

    tv->verticalScrollBar()->setValue(10); // the user scrolled up
    receive(50);
    EXPECT_EQ(tv->verticalScrollBar()->value(), 10);

    // Starting from the bottom isolates the switch: new rows would be followed from here, so
    // staying behind can only come from following being off.
    tv->scrollToBottom();
    action("followAction")->trigger(); // off
    receive(50);
    EXPECT_FALSE(atBottom());
    // No frame arrives between this trigger and the check, so switching on has to scroll by
    // itself.
    action("followAction")->trigger(); // on again: back to the newest
    EXPECT_TRUE(atBottom());
}

// The expected numbers add up as follows: frames 1 to 3 give one filtered and two rows, two broken
// bodies give two failures, and frames 4 and 5 arrive while paused and wait. Received counts them
// all, 3 + 2 + 2 = 7.
TEST_F(LiveView, StatusBarCountsRowsReceivedFilteredFailedAndWaiting) {
    w.get<QPlainTextEdit>("devs")->setPlainText("0080000000000011");
    w.get<QPushButton>("apply")->click(); // hides frame 1
    receive(3);
    // The first body is not JSON at all; the second is well-formed JSON whose port is one above
    // what a byte can hold. Both must count as failures.
    for (const char* broken : {"not json", "{\"app\":{\"userdata\":{\"port\":256}}}"}) {
        w.window->feed()->handleUplink(kTopic, broken, testing::secondsAt(1709647629));
    }
    action("pauseAction")->trigger();
    receive(2);
    const auto shows = [&] {
        return statusText("rowCount") == "表格 2 行" && statusText("receivedCount") == "已接收 7" &&
               statusText("filteredCount") == "已过滤 1" &&
               statusText("failureCount") == "解析失败 2" &&
               statusText("waitingCount") == "等待显示 2";
    };
    EXPECT_TRUE(BoxAnswerer::waitFor(shows))
        << statusText("rowCount").toStdString() << statusText("receivedCount").toStdString();
    // The rate depends on timing, so just its unit is checked.
    EXPECT_TRUE(statusText("receiveRate").endsWith("帧/秒"));

    // Clearing comes before resuming on purpose. If the two held frames survived the clearing,
    // resuming would put them into the table and the row count would not be 0.
    w.get<QPushButton>("clean")->click(); // the held rows and the counts go too
    action("pauseAction")->trigger();
    EXPECT_EQ(w.window->model()->RowCount(), 0);
    EXPECT_EQ(statusText("receivedCount"), "已接收 0");
    EXPECT_TRUE(answerer.boxes.empty());
}

TEST_F(LiveView, FailureLogShowsBodiesSafelyAndCopiesThem) {
    // The explicit length is required: the body contains a null byte, at which the constructor
    // taking only a pointer would stop. The 10 bytes are five up to the colon, the null, the two
    // bytes that are invalid UTF-8, the brace and the line feed.
    const std::string body("{\"a\":\0\xff\xfe}\n", 10);
    w.window->feed()->handleUplink(kTopic, body, testing::secondsAt(1709647629));
    // An unclosed array of kMaxFailureBody + 11 bytes, so it fails to parse and also exceeds the
    // length kept.
    const std::string big = "[" + std::string(FrameFeed::kMaxFailureBody + 10, '1');
    w.window->feed()->handleUplink(kTopic, big, testing::secondsAt(1709647629));

    w.window->statusBar()->findChild<QToolButton*>("failureCount")->click();
    auto* log = w.window->findChild<FailureLogWindow*>("failureLog");
    ASSERT_NE(log, nullptr);
    EXPECT_TRUE(log->isVisible());
    EXPECT_FALSE(log->isModal());
    EXPECT_EQ(log->windowTitle(), "解析失败记录");
    auto* table = log->findChild<QTableView*>("failures");
    ASSERT_EQ(table->model()->rowCount(), 2);
    const auto cell = [&](int row, int column) {
        return table->model()->index(row, column).data().toString();
    };
    EXPECT_EQ(cell(0, 1), QString::fromUtf8(kTopic.data(), kTopic.size()));
    EXPECT_TRUE(cell(0, 2).startsWith("数据包解析失败,"));
    // Unprintable bytes appear as hex escapes and the line feed as a visible backslash and n. This
    // also keeps every copied entry on one line, which the clipboard check below relies on.
    EXPECT_EQ(cell(0, 3), "{\"a\":\\x00\\xff\\xfe}\\n");
    // The suffix reports the size of the body as received, not of the shortened text.
    EXPECT_TRUE(cell(1, 3).endsWith(QStringLiteral("…(共 %1 字节)").arg(big.size())));

    QGuiApplication::clipboard()->clear();
    log->findChild<QPushButton*>("copyFailures")->click();
    const QStringList lines = QGuiApplication::clipboard()->text().split('\n');
    ASSERT_EQ(lines.size(), 3); // two entries and the final line feed
    EXPECT_TRUE(lines[0].endsWith("\t{\"a\":\\x00\\xff\\xfe}\\n"));
    // Three tabs separate four fields. The body comes last.
    EXPECT_EQ(lines[0].count('\t'), 3);
    EXPECT_TRUE(answerer.boxes.empty());
}

TEST_F(LiveView, ExportsTheTableThroughTheFileMenu) {
    receive(30);
    QTemporaryDir dir;
    const QString path = dir.filePath("table.csv");
    // Replaces the file dialog, which would otherwise wait for a user. The lambda refers to the
    // local path, so it is valid only while this test body runs.
    w.window->capture()->setSaveFilePicker(
        [&](QWidget*, const QString&, const QString&) { return path; });
    action("exportAction")->trigger(); // nothing selected: every row, on a worker
    // The file is complete only once the worker has finished, so the note and the contents are
    // read after that.
    ASSERT_TRUE(BoxAnswerer::waitFor([&] { return !w.window->capture()->isBusy(); }));
    EXPECT_EQ(w.statusNote(), "已导出 30 行到 " + path);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    ASSERT_EQ(lines.size(), 32); // titles, 30 rows, the last line feed
    EXPECT_TRUE(lines[1].startsWith("1,0080000000000011,1112131415161718,-90,"));
    EXPECT_TRUE(answerer.boxes.empty());
}

// The statistics follow what the table shows, in arrival order, whatever its sort.
TEST_F(LiveView, LinkStatisticsFollowTheRowsAndChartTheSelectedDevice) {
    tv->sortByColumn(TeskModel::RssiColumn, Qt::DescendingOrder);
    const auto send = [&](const std::string& device, std::uint32_t counter) {
        w.window->feed()->handleUplink(
            kTopic,
            testing::uplinkBody({.devEui = device, .seqno = counter, .gateways = {{"GW1", -80}}}),
            testing::secondsAt(1709647629 + counter));
    };
    // Counter 5 after 2 leaves a gap of two, 3 and 4, and the second 5 is a duplicate. That yields
    // 4 frames, 2 lost and 1 repeated for device A.
    for (const std::uint32_t counter : {1u, 2u, 5u, 5u}) {
        send("A", counter);
    }
    send("B", 7);
    w.window->feed()->flush();

    action("linkStatisticsAction")->trigger();
    auto* window = w.window->findChild<QDialog*>("linkStatistics");
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), "链路统计");
    EXPECT_FALSE(window->isModal());
    auto* devices = window->findChild<QTableView*>("deviceLinks");
    // The statistics are kept on a worker; the window shows the copy it gets back.
    ASSERT_TRUE(BoxAnswerer::waitFor([&] { return devices->model()->rowCount() == 2; }));
    // Finds the column by its title, so reordering columns does not break the test. An unknown
    // title returns a text naming it, which then shows up in the failed comparison.
    const auto cell = [&](int row, const char* title) {
        for (int column = 0; column < devices->model()->columnCount(); ++column) {
            if (devices->model()->headerData(column, Qt::Horizontal).toString() == title) {
                return devices->model()->index(row, column).data().toString();
            }
        }
        return QString("no column %1").arg(title);
    };
    EXPECT_EQ(cell(0, "终端EUI"), "A");
    EXPECT_EQ(cell(0, "帧数"), "4");
    EXPECT_EQ(cell(0, "丢失"), "2");
    EXPECT_EQ(cell(0, "重复"), "1");
    // 2 lost out of 2 lost plus 4 received is 33.33 percent. The duplicate counts as received;
    // leaving it out would give 2 of 5, or 40.
    EXPECT_EQ(cell(0, "丢失率%"), "33.33");
    EXPECT_EQ(window->findChild<QTableView*>("gatewayLinks")->model()->rowCount(), 1);

    devices->selectRow(0);
    auto* chart = window->findChild<QChartView*>("linkChart")->chart();
    ASSERT_EQ(chart->series().size(), 4); // RSSI, SNR, lost frames, spreading factor
    // The points of the device charted come with the copy asked for when it was selected.
    ASSERT_TRUE(BoxAnswerer::waitFor(
        [&] { return static_cast<QXYSeries*>(chart->series()[0])->count() == 4; })); // RSSI
    EXPECT_EQ(static_cast<QXYSeries*>(chart->series()[2])->count(), 1); // the gap before 5

    // 清空数据 empties the statistics at once, and they stay empty.
    w.get<QPushButton>("clean")->click();
    EXPECT_EQ(devices->model()->rowCount(), 0);
    EXPECT_EQ(static_cast<QXYSeries*>(chart->series()[0])->count(), 0);
    // Waiting two refresh intervals gives a periodic refresh, or a copy already under way, the
    // chance to bring the old rows back.
    QTest::qWait(2 * StatisticsController::kRefreshInterval.count());
    EXPECT_EQ(devices->model()->rowCount(), 0);
    EXPECT_TRUE(answerer.boxes.empty());
}

// The simulator's mix of data rates, one device talking far too much: the statistics show each
// device's airtime, duty cycle, spreading factors and frequencies, flag that device alone, and
// export the new columns as CSV.
TEST_F(LiveView, LinkStatisticsFlagADeviceOverItsDutyCycle) {
    // The fixed seed makes the run repeatable, and malformed bodies are switched off so that all
    // 400 frames can reach the statistics.
    GatewaySimulator simulator(
        {.gateways = 2, .devices = 5, .malformedEvery = 0, .seed = 5, .chattyDevices = 1});
    for (int i = 0; i < 400; ++i) {
        const auto uplink = simulator.next();
        // Frames are 20 seconds apart, so the run spans 7980 seconds and any one hour holds about
        // 180 of them. The duty cycle is therefore measured over a full hour and not over a short
        // start.
        w.window->feed()->handleUplink("/gateway/" + uplink.gateway + "/up", uplink.body,
                                       testing::secondsAt(1765800000 + 20 * i));
    }
    w.window->feed()->flush();
    action("linkStatisticsAction")->trigger();
    auto* window = w.window->findChild<LinkStatisticsWindow*>("linkStatistics");
    ASSERT_NE(window, nullptr);
    auto* devices = window->findChild<QTableView*>("deviceLinks")->model();
    ASSERT_TRUE(BoxAnswerer::waitFor([&] { return devices->rowCount() == 5; }));
    const auto column = [&](QAbstractItemModel* model, const char* title) {
        for (int c = 0; c < model->columnCount(); ++c) {
            if (model->headerData(c, Qt::Horizontal).toString() == title) {
                return c;
            }
        }
        // gtest's ASSERT macros need a function returning void, so this lambda records the failure
        // and returns column 0 to let the test carry on.
        ADD_FAILURE() << "no column " << title;
        return 0;
    };
    const int duty = column(devices, "占空比(1小时)");
    int flagged = 0;
    for (int row = 0; row < devices->rowCount(); ++row) {
        const QModelIndex cell = devices->index(row, duty);
        const bool chatty =
            devices->index(row, column(devices, "终端EUI")).data().toString() == "0080000000001000";
        // Compares both ways: the talkative device must carry the mark and the others must not.
        EXPECT_EQ(cell.data().toString().endsWith(" 超限"), chatty)
            << cell.data().toString().toStdString();
        if (chatty) {
            ++flagged;
            EXPECT_EQ(cell.data(Qt::ForegroundRole).value<QColor>(), QColor(Qt::red));
            EXPECT_TRUE(cell.data(Qt::ToolTipRole).toString().contains("一小时"));
            EXPECT_EQ(devices->index(row, column(devices, "扩频因子")).data().toString().left(5),
                      "SF12 ");
        }
        EXPECT_TRUE(
            devices->index(row, column(devices, "空中时间")).data().toString().endsWith(" 秒"));
        EXPECT_TRUE(devices->index(row, column(devices, "频率")).data().toString().contains("MHz"));
    }
    // Guards the loop above: if no row had the expected EUI, the checks inside the branch would be
    // skipped unnoticed.
    EXPECT_EQ(flagged, 1);
    auto* gateways = window->findChild<QTableView*>("gatewayLinks")->model();
    EXPECT_TRUE(gateways->index(0, column(gateways, "信道")).data().toString().startsWith("信道"));
    // 导出终端统计… writes the CSV and says so; it holds numbers, with the units in the titles.
    QTemporaryDir dir;
    const QString path = dir.filePath("devices.csv");
    window->setSavePicker([&](QWidget*, const QString&, const QString&) { return path; });
    window->findChild<QPushButton*>("exportDeviceLinks")->click();
    const QString done = QString("已导出 %1 个终端到 %2").arg(devices->rowCount()).arg(path);
    // The note names the row count and the path, so waiting for the exact text also shows that the
    // export has finished before the file is read.
    EXPECT_TRUE(BoxAnswerer::waitFor(
        [&] { return window->findChild<QLabel*>("exportNote")->text() == done; }));
    const QStringList csv =
        QString::fromStdString(readRegularFile(path.toStdString(), 1 << 20).value()).split("\r\n");
    ASSERT_EQ(csv.size(), devices->rowCount() + 2); // titles, rows, the last line's end
    const QStringList titles = csv.front().split(',');
    const auto dutyAt = titles.indexOf("占空比%(1小时)");
    // A missing title gives -1, and section() counts negative positions from the right, so the
    // loop would quietly read some other column.
    ASSERT_GE(dutyAt, 0) << csv.front().toStdString();
    EXPECT_TRUE(titles.contains("空中时间(秒)"));
    int over = 0;
    for (const QString& line : csv.mid(1, devices->rowCount())) {
        bool number = false;
        // Adds 1 for a duty cycle above 1 percent. Text that is not a number converts to 0 and
        // would pass as a low value, hence the separate check of the flag. Splitting at commas
        // assumes that no field up to this column contains one.
        over += line.section(',', dutyAt, dutyAt).toDouble(&number) > 1;
        EXPECT_TRUE(number) << line.toStdString();
        EXPECT_FALSE(line.contains("秒")) << line.toStdString();
    }
    EXPECT_EQ(over, 1);
}

} // namespace
} // namespace ambrel
