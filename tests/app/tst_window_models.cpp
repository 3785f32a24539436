#include "app/live/FailureListModel.h"
#include "app/statistics/DeviceLinkModel.h"
#include "app/statistics/GatewayLinkModel.h"
#include "app/statistics/LinkStatisticsWindow.h"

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
    EXPECT_EQ(cell(0, FailureListModel::ReasonColumn, Qt::ToolTipRole),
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

// The tables follow statistics that grow and are cleared; a device's tooltip lists its
// gateways, at most kMaxListedGateways of them, and says how many there are.
TEST(LinkTableModels, FollowTheStatisticsAndKeepTooltipsShort) {
    LinkStatistics statistics;
    DeviceLinkModel devices(statistics, nullptr);
    GatewayLinkModel gateways(statistics, nullptr);
    Tester deviceTester(&devices, kFatal);
    Tester gatewayTester(&gateways, kFatal);
    for (int i = 0; i < 30; ++i) {
        const std::string gateway = "GW" + std::to_string(100 + i);
        statistics.add({"D1", gateway, at(i), static_cast<std::uint32_t>(i), true, -90, 1});
    }
    statistics.add({"D2", "GW100", at(40), 1, true, -80, 2});
    devices.update();
    gateways.update();
    ASSERT_EQ(devices.rowCount(), 2);
    ASSERT_EQ(gateways.rowCount(), 30);
    const QStringList listed =
        devices.index(0, 0).data(Qt::ToolTipRole).toString().split(QLatin1Char('\n'));
    ASSERT_EQ(listed.size(), static_cast<qsizetype>(DeviceLinkModel::kMaxListedGateways) + 1);
    EXPECT_EQ(listed.front(), "GW100");
    EXPECT_EQ(listed.back(), "…共 30 个网关");
    EXPECT_EQ(gateways.index(0, 1).data().toString(), "2"); // GW100 heard two frames

    statistics.clear();
    devices.update();
    gateways.update();
    EXPECT_EQ(devices.rowCount(), 0);
    EXPECT_EQ(gateways.rowCount(), 0);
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
    DeviceLinkModel devices(statistics, nullptr);
    devices.update();
    const auto cell = [&](int row, const char* title, int role = Qt::DisplayRole) {
        return devices.index(row, devices.columnOf(title)).data(role).toString();
    };
    EXPECT_EQ(cell(0, DeviceLinkModel::kDutyCycleTitle), "1.37% 超限 · 观察不足 1 小时");
    const auto colour = [&](int row, const char* title) {
        return devices.index(row, devices.columnOf(title)).data(Qt::ForegroundRole);
    };
    EXPECT_EQ(colour(0, DeviceLinkModel::kDutyCycleTitle).value<QColor>(), QColor(Qt::red));
    EXPECT_EQ(cell(0, DeviceLinkModel::kTodayTitle), "49.32 秒 / 30.00 秒 超限");
    EXPECT_EQ(colour(0, DeviceLinkModel::kTodayTitle).value<QColor>(), QColor(Qt::red));
    EXPECT_EQ(cell(1, DeviceLinkModel::kDutyCycleTitle), "0.00%"); // a full hour
    EXPECT_FALSE(colour(1, DeviceLinkModel::kTodayTitle).isValid());

    constexpr int kCsv = DeviceLinkModel::kCsvRole;
    const int dutyColumn = devices.columnOf(DeviceLinkModel::kDutyCycleTitle);
    EXPECT_EQ(devices.headerData(dutyColumn, Qt::Horizontal, kCsv), "占空比%(1小时)");
    EXPECT_EQ(cell(0, DeviceLinkModel::kDutyCycleTitle, kCsv), "1.370");
    EXPECT_EQ(cell(0, "空中时间", kCsv), "49.316");
    EXPECT_EQ(cell(0, "帧数", kCsv), "20");
    EXPECT_EQ(devices.headerData(devices.columnOf("帧数"), Qt::Horizontal, kCsv), "帧数");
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
    LinkStatisticsWindow window(statistics, decoded, nullptr);
    window.show();
    QApplication::processEvents();
    EXPECT_LE(window.frameGeometry().width(), available.width());
    EXPECT_LE(window.frameGeometry().height(), available.height());

    auto* devices = window.findChild<QTableView*>("deviceLinks");
    const int duty = devices->horizontalHeader()->logicalIndex(6);
    ASSERT_EQ(devices->model()->headerData(duty, Qt::Horizontal).toString(),
              DeviceLinkModel::kDutyCycleTitle);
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
