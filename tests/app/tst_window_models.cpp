#include "app/DeviceLinkModel.h"
#include "app/FailureListModel.h"
#include "app/GatewayLinkModel.h"

#include <QAbstractItemModelTester>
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

} // namespace
} // namespace ambrel
