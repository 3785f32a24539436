#include "app/live/FailureListModel.h"
#include "app/statistics/ChartLine.h"
#include "app/statistics/DeviceLinkTable.h"
#include "app/statistics/GatewayLinkTable.h"
#include "app/statistics/LinkStatisticsWindow.h"
#include "app/statistics/LinkTableModel.h"
#include "app/statistics/StatisticsPages.h"
#include "support/ShownText.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QColor>
#include <QHeaderView>
#include <QScreen>
#include <QScrollBar>
#include <QTableView>
#include <gtest/gtest.h>

namespace ambrel {
namespace {

using Tester = QAbstractItemModelTester;
constexpr auto kFatal = Tester::FailureReportingMode::Fatal;

WallSeconds at(std::int64_t seconds) {
    return WallSeconds(std::chrono::seconds(seconds));
}

// A chart's line comes in time order; past two points a bucket of time, each bucket keeps its
// lowest and highest point, so the spikes and the line's ends in value stay.
TEST(ChartLine, IsInTimeOrderAndThinnedToTheLowestAndHighestOfEachBucket) {
    EXPECT_EQ(chartLine({{3, 1}, {1, 2}, {2, 3}, {1, 4}}, 4),
              (QList<QPointF>{{1, 2}, {1, 4}, {2, 3}, {3, 1}}));
    QList<QPointF> many;
    for (int i = 0; i < 1000; ++i) {
        many.append({static_cast<double>(i), static_cast<double>(i % 7)});
    }
    many[500].setY(-90); // a spike
    many[501].setY(90);
    const QList<QPointF> thinned = chartLine(many, 10);
    ASSERT_LE(thinned.size(), 20);
    EXPECT_TRUE(std::is_sorted(thinned.begin(), thinned.end(),
                               [](const QPointF& a, const QPointF& b) { return a.x() < b.x(); }));
    EXPECT_TRUE(thinned.contains(QPointF(500, -90)));
    EXPECT_TRUE(thinned.contains(QPointF(501, 90)));
    for (int bucket = 0; bucket < 10; ++bucket) {
        const auto inBucket = std::count_if(thinned.begin(), thinned.end(), [&](const QPointF& p) {
            return static_cast<int>(p.x()) / 100 == bucket;
        });
        EXPECT_EQ(inBucket, 2) << bucket;
    }
    // Frames of one second: all in one bucket.
    EXPECT_EQ(chartLine(QList<QPointF>(50, QPointF(7, 1)), 10).size(), 1);
}

// Reasons and bodies are made safe to show; a long reason is cut in its cell, whole in its
// tooltip.
TEST(FailureListModel, ShowsFailuresSafelyAndCutsLongReasons) {
    FailureListModel model;
    Tester tester(&model, kFatal);
    const std::string reason = "数据包解析失败," + std::string(2000, 'r');
    model.setFailures({failureOf("/t", std::string("a\0b", 3), WallTime{}, reason),
                       failureOf("/t\n", "x", WallTime{}, "short")});
    ASSERT_EQ(model.rowCount(), 2);
    const auto cell = [&](int row, int column, int role = Qt::DisplayRole) {
        return model.index(row, column).data(role).toString();
    };
    EXPECT_EQ(cell(0, FailureListModel::BodyColumn), "a\\x00b");
    EXPECT_EQ(cell(1, FailureListModel::TopicColumn), "/t\\n");
    EXPECT_EQ(cell(0, FailureListModel::ReasonColumn).size(),
              static_cast<qsizetype>(FailureListModel::kMaxShownReason) + 1);
    EXPECT_EQ(
        testing::shownText(cell(0, FailureListModel::ReasonColumn, Qt::ToolTipRole), Qt::AutoText),
        QString::fromStdString(reason));
    model.setFailures({});
    EXPECT_EQ(model.rowCount(), 0);
}

// As failures come and the oldest go, the rows still listed stay put: a selection stays.
TEST(FailureListModel, KeepsTheRowsOfFailuresStillListed) {
    FailureListModel model;
    Tester tester(&model, kFatal);
    const auto numbered = [](std::uint64_t first, std::uint64_t last) {
        std::vector<UplinkFailure> failures;
        for (std::uint64_t n = first; n <= last; ++n) {
            failures.push_back(failureOf("/t", std::to_string(n), WallTime{}, "r"));
            failures.back().number = n;
        }
        return failures;
    };
    model.setFailures(numbered(1, 3));
    const QPersistentModelIndex third = model.index(2, FailureListModel::BodyColumn);
    model.setFailures(numbered(2, 5));
    ASSERT_EQ(model.rowCount(), 4);
    ASSERT_TRUE(third.isValid());
    EXPECT_EQ(third.row(), 1);
    EXPECT_EQ(third.data().toString(), "3");
    EXPECT_EQ(model.index(3, FailureListModel::BodyColumn).data().toString(), "5");
    model.setFailures(numbered(1, 1)); // the record was cleared and began again
    EXPECT_EQ(model.rowCount(), 1);
}

// The window's tables as the statistics worker makes their pages.
struct Tables {
    StatisticsPages pages;
    LinkTableModel devices{DeviceLinkTable::table().titles(), nullptr};
    LinkTableModel gateways{GatewayLinkTable::table().titles(), nullptr};
    PageRequest request{{0, 1000}, {0, 1000}, {}, {}, {}};
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();

    StatisticsPage show(const LinkStatistics& statistics) {
        request.deviceSort = devices.sorting();
        request.gatewaySort = gateways.sorting();
        StatisticsPage page = pages.pageFor(statistics, request, now);
        devices.showPage(page.devices);
        gateways.showPage(page.gateways);
        return page;
    }
    QString cell(int row, const char* title, int role = Qt::DisplayRole) const {
        return devices.index(row, devices.columnOf(QString::fromUtf8(title))).data(role).toString();
    }
};

// The tables follow statistics that grow and are cleared; a device's tooltip lists its
// gateways, at most kMaxListedGateways of them, and says how many there are.
TEST(LinkTableModels, FollowTheStatisticsAndKeepTooltipsShort) {
    LinkStatistics statistics;
    Tables tables;
    Tester deviceTester(&tables.devices, kFatal);
    Tester gatewayTester(&tables.gateways, kFatal);
    for (int i = 0; i < 30; ++i) {
        const std::string gateway = "GW" + std::to_string(129 - i);
        statistics.add({"D1", gateway, at(i), static_cast<std::uint32_t>(i), true, -90, 1});
    }
    statistics.add({"D2", "GW100", at(40), 1, true, -80, 2});
    tables.show(statistics);
    ASSERT_EQ(tables.devices.rowCount(), 2);
    ASSERT_EQ(tables.gateways.rowCount(), 30);
    const QStringList listed =
        testing::shownText(tables.cell(0, "帧数", Qt::ToolTipRole), Qt::AutoText)
            .split(QLatin1Char('\n'));
    ASSERT_EQ(listed.size(), static_cast<qsizetype>(DeviceLinkTable::kMaxListedGateways) + 1);
    EXPECT_EQ(listed.front(), "GW100"); // by name
    EXPECT_EQ(listed[19], "GW119");
    EXPECT_EQ(listed.back(), "…共 30 个网关");
    EXPECT_EQ(tables.gateways.index(29, 1).data().toString(), "2"); // GW100 heard two frames

    statistics.clear();
    tables.show(statistics);
    EXPECT_EQ(tables.devices.rowCount(), 0);
    EXPECT_EQ(tables.gateways.rowCount(), 0);
}

// A table is sorted on the worker as its view asks, the descending order the exact reverse of
// the ascending one (ties in the order first seen); devices heard right after a sort follow the
// sorted ones until the figures are sorted again; rows outside the page asked for have no texts;
// the CSV holds every row in the table's order.
TEST(LinkTableModels, SortWhereTheStatisticsAreAndShowOnlyThePageAskedFor) {
    LinkStatistics statistics;
    Tables tables;
    Tester tester(&tables.devices, kFatal);
    const auto frames = [&](const std::string& device, int count, std::int64_t from) {
        for (int i = 0; i < count; ++i) {
            statistics.add(
                {device, "GW", at(from + i), static_cast<std::uint32_t>(from + i), true, -90, 1});
        }
    };
    frames("A", 2, 0);
    frames("B", 5, 10);
    frames("C", 2, 20);
    frames("D", 1, 30);
    const auto order = [&] {
        QStringList devices;
        for (int row = 0; row < tables.devices.rowCount(); ++row) {
            devices << tables.cell(row, "终端EUI");
        }
        return devices.join(QString());
    };
    tables.show(statistics);
    EXPECT_EQ(order(), "ABCD");
    const int framesColumn = tables.devices.columnOf(QStringLiteral("帧数"));
    tables.devices.sort(framesColumn, Qt::AscendingOrder);
    tables.show(statistics);
    EXPECT_EQ(order(), "DACB");
    tables.devices.sort(framesColumn, Qt::DescendingOrder);
    tables.request.chartedDevice = "D";
    StatisticsPage page = tables.show(statistics);
    EXPECT_EQ(order(), "BCAD");
    ASSERT_NE(page.charted, nullptr);
    EXPECT_EQ(page.charted->points.size(), 1u);
    EXPECT_EQ(page.chartedPosition, 3u);

    frames("E", 9, 40); // heard right after a sort: it follows the sorted ones until the next
    tables.show(statistics);
    EXPECT_EQ(order(), "BCADE");
    const std::string csv = tables.pages.deviceCsv(statistics);
    EXPECT_EQ(QString::fromStdString(csv).count(QStringLiteral("\r\n")), 6);
    EXPECT_LT(csv.find("\r\nB,"), csv.find("\r\nE,"));
    tables.now += std::chrono::seconds(1);
    tables.show(statistics);
    EXPECT_EQ(order(), "EBCAD");

    tables.request.devices = {1, 2};
    tables.show(statistics);
    EXPECT_EQ(tables.devices.rowCount(), 5);
    EXPECT_EQ(order(), "BC");
}

// A device over its hour's duty cycle and its day's budget is marked in both cells, and says
// when its frames span less than the hour; a CSV export gets the bare numbers, the units in the
// titles.
TEST(LinkTableModels, MarkDevicesOverTheirLimitsAndExportBareNumbers) {
    LinkStatistics statistics;
    const std::int64_t noon = 1765800000;
    const FrameRadio loud =
        FrameRadio::of("SF12BW125", "4/5", 38); // 2.47 s on air, 49.3 s in 20 minutes
    for (int i = 0; i < 20; ++i) {
        statistics.add({"L", "GW", at(noon + 60 * i), static_cast<std::uint32_t>(i), true, -90, 5,
                        868.1, loud});
    }
    const FrameRadio quiet = FrameRadio::of("SF7BW125", "4/5", 1);
    statistics.add({"Q", "GW", at(noon), 1, true, -90, 5, 868.1, quiet});
    statistics.add({"Q", "GW", at(noon + 7200), 2, true, -90, 5, 868.1, quiet});
    Tables tables;
    tables.show(statistics);
    EXPECT_EQ(tables.cell(0, DeviceLinkTable::kDutyCycleTitle), "1.37% 超限 · 观察不足 1 小时");
    const auto colour = [&](int row, const char* title) {
        return tables.devices.index(row, tables.devices.columnOf(QString::fromUtf8(title)))
            .data(Qt::ForegroundRole);
    };
    EXPECT_EQ(colour(0, DeviceLinkTable::kDutyCycleTitle).value<QColor>(), QColor(Qt::red));
    EXPECT_EQ(tables.cell(0, DeviceLinkTable::kTodayTitle), "49.32 秒 / 30.00 秒 超限");
    EXPECT_EQ(colour(0, DeviceLinkTable::kTodayTitle).value<QColor>(), QColor(Qt::red));
    EXPECT_TRUE(
        tables.cell(0, DeviceLinkTable::kDutyCycleTitle, Qt::ToolTipRole).contains("还不满一小时"));
    EXPECT_EQ(tables.cell(1, DeviceLinkTable::kDutyCycleTitle), "0.00%"); // a full hour
    EXPECT_FALSE(colour(1, DeviceLinkTable::kTodayTitle).isValid());

    const QStringList csv =
        QString::fromStdString(tables.pages.deviceCsv(statistics)).split(QStringLiteral("\r\n"));
    const QStringList titles = csv[0].mid(1).split(QLatin1Char(',')); // after the byte-order mark
    const QStringList loudRow = csv[1].split(QLatin1Char(','));
    const auto csvCell = [&](const char* title) {
        return loudRow.value(titles.indexOf(QString::fromUtf8(title)));
    };
    EXPECT_EQ(csvCell("占空比%(1小时)"), "1.370");
    EXPECT_EQ(csvCell("空中时间(秒)"), "49.316");
    EXPECT_EQ(csvCell("帧数"), "20");
    EXPECT_EQ(titles.indexOf("占空比(1小时)"), -1);
}

// On a laptop's 1366×768 screen the statistics window opens within the screen and shows a
// device's EUI beside its duty cycle; scrolled sideways, the EUI stays in view. Runs as its own
// test on that screen (tests/app/CMakeLists.txt).
TEST(LaptopScreen, LinkStatisticsShowTheDeviceBesideItsDutyCycle) {
    const QRect available = QApplication::primaryScreen()->availableGeometry();
    if (available.width() != 1366) {
        GTEST_SKIP() << "needs the 1366×768 screen of tst_window_models_laptop_screen";
    }
    LinkStatistics statistics;
    const FrameRadio radio = FrameRadio::of("SF9BW125", "4/5", 11);
    for (int i = 0; i < 40; ++i) {
        statistics.add({"00800000000010" + std::to_string(10 + i % 8), "GW0000000000000001",
                        at(1765800000 + 30 * i), static_cast<std::uint32_t>(i / 8), true, -101,
                        -7.5, 867.1 + 0.2 * (i % 8), radio});
    }
    const DecodedSeries decoded;
    LinkStatisticsWindow window(decoded, nullptr);
    window.show();
    StatisticsPages pages;
    window.showPage(
        pages.pageFor(statistics, window.pageRequest(), std::chrono::steady_clock::now()));
    QApplication::processEvents();
    EXPECT_LE(window.frameGeometry().width(), available.width());
    EXPECT_LE(window.frameGeometry().height(), available.height());

    auto* devices = window.findChild<QTableView*>("deviceLinks");
    const int duty = devices->horizontalHeader()->logicalIndex(6);
    ASSERT_EQ(devices->model()->headerData(duty, Qt::Horizontal).toString(),
              DeviceLinkTable::kDutyCycleTitle);
    EXPECT_LE(devices->columnViewportPosition(duty) + devices->columnWidth(duty),
              devices->viewport()->width());

    devices->horizontalScrollBar()->setValue(devices->horizontalScrollBar()->maximum());
    QApplication::processEvents();
    ASSERT_GT(devices->horizontalScrollBar()->value(), 0); // the table is wider than the window
    auto* frozen = devices->findChild<QTableView*>("frozenColumn");
    ASSERT_NE(frozen, nullptr);
    EXPECT_TRUE(frozen->isVisible());
    EXPECT_EQ(frozen->x(), devices->frameWidth());
    EXPECT_EQ(frozen->columnWidth(0), devices->columnWidth(0));
    EXPECT_EQ(frozen->indexAt(QPoint(4, 4)).data().toString(), "0080000000001010");
}

} // namespace
} // namespace ambrel
