/*
 * Runs test plans against frames fed into the main window and checks the verdicts in the status
 * bar, the plan window and the exported report; downlink statistics and the plan editor are
 * covered too. A plan is written to a file, opened and started, then receive() pushes uplinks
 * through the window's feed and the verdicts follow from them. Verdicts, editor checks and reports
 * arrive through the event loop, so tests wait for them instead of reading them at once.
 */
#include "app/details/DetailsController.h"
#include "app/downlink/DownlinkController.h"
#include "app/plans/PlanController.h"
#include "app/plans/PlanEditor.h"
#include "app/plans/PlanVerdictModel.h"
#include "app/plans/PlanWindow.h"
#include "app/statistics/LinkStatisticsWindow.h"
#include "support/MessageBoxes.h"
#include "support/WindowFixture.h"

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QSignalSpy>
#include <QTableView>
#include <QToolButton>
#include <fstream>
#include <gtest/gtest.h>

namespace ambrel {
namespace {

using ambrel::testing::BoxAnswerer;
using ambrel::testing::Window;

// Two frames made here differ just in device, counter and port, so a plan's verdict about ports
// hangs on the last argument.
std::string body(const std::string& device, std::uint32_t counter, int port) {
    return R"({"app":{"moteeui":")" + device + R"(","userdata":{"seqno":)" +
           std::to_string(counter) + R"(,"port":)" + std::to_string(port) +
           R"(,"payload":"AQID"},"motetx":{"freq":868.1,"datr":"SF7BW125","codr":"4/5"},)"
           R"("gwrx":[{"eui":"GW1","rssi":-80,"lsnr":7}]}})";
}

// Member order matters: the answerer has to be there before the window can open a box, and plans
// refers into w, so it is initialised after it.
struct PlanWindowTest : ::testing::Test {
    BoxAnswerer answerer;
    Window w;
    PlanController& plans = *w.window->plans();

    // A later call in the same test overwrites the same plan.yaml.
    std::string planFile(const std::string& text) {
        const std::string path = w.dir.filePath("plan.yaml").toStdString();
        std::ofstream(path) << text;
        return path;
    }
    // flush puts the queued frame in the table now, so a caller need not wait for the frame
    // itself, though the verdict on it may come later.
    void receive(const std::string& uplink) {
        w.window->feed()->handleUplink("/gateway/GW1/up", uplink);
        w.window->feed()->flush();
    }
    QString summary() { return w.get<QToolButton>("planSummary")->text(); }
};

TEST_F(PlanWindowTest, JudgesEveryFrameOfTheTableAndSumsUpInTheStatusBar) {
    // The plan writes the EUIs in capitals and the frames carry them in small letters, yet they
    // have to match. Port 2 is allowed, so device A passes with port 2 and device B fails with
    // port 9: one passed, one failed, none open.
    ASSERT_TRUE(BoxAnswerer::resultOf(plans.openPlan(QString::fromStdString(planFile(R"(name: 端口
devices:
  - eui: ["000000000000000A", "000000000000000B"]
    expect:
      ports: [2]
)")))));
    plans.start();
    receive(body("000000000000000a", 1, 2));
    receive(body("000000000000000b", 1, 9));
    ASSERT_TRUE(BoxAnswerer::waitFor([&] {
        return summary() == "测试:通过 1 · 失败 1 · 进行中 0";
    })) << summary().toStdString();
    EXPECT_TRUE(w.get<QToolButton>("planSummary")->isVisible());

    plans.showWindow();
    PlanWindow* window = plans.window();
    ASSERT_TRUE(BoxAnswerer::waitFor([&] { return window->model().rowCount() == 2; }));
    const QModelIndex failed = window->model().index(1, PlanVerdictModel::FirstExpectationColumn);
    EXPECT_EQ(failed.data().toString(), "失败");
    EXPECT_EQ(window->model()
                  .headerData(PlanVerdictModel::FirstExpectationColumn, Qt::Horizontal)
                  .toString(),
              "端口");

    // The evidence of the failure leads to its frame, in the table and in 帧详情.
    w.window->details()->showWindow();
    window->table()->setCurrentIndex(failed);
    auto* evidence = window->findChild<QListWidget*>("evidenceList");
    ASSERT_EQ(evidence->count(), 1);
    EXPECT_TRUE(evidence->item(0)->text().startsWith("第 2 帧"));
    emit evidence->itemClicked(evidence->item(0));
    // Frame indexes count from 1 and table rows from 0: the failing frame is the second received,
    // so it has index 2 and sits in row 1.
    EXPECT_EQ(w.window->details()->shownIndex(), 2);
    EXPECT_EQ(w.get<QTableView>("tv")->currentIndex().row(), 1);
    EXPECT_TRUE(w.get<QTableView>("tv")->selectionModel()->isRowSelected(1, {}));

    // 只看失败 keeps the cell being read while the verdicts refresh and devices come.
    window->findChild<QCheckBox*>("failuresOnly")->setChecked(true);
    ASSERT_EQ(window->model().rowCount(), 1);
    window->table()->setCurrentIndex(
        window->model().index(0, PlanVerdictModel::FirstExpectationColumn));
    // B had one frame before the loop, so after the frame with counter n it has n. Its new frames
    // use the allowed port, but the earlier one on port 9 keeps it failed and in the filtered
    // list, with that frame as its one piece of evidence.
    for (std::uint32_t counter = 2; counter < 8; ++counter) {
        receive(body("000000000000000a", counter, 2));
        receive(body("000000000000000b", counter, 2));
        const std::uint32_t expected = counter;
        ASSERT_TRUE(BoxAnswerer::waitFor([&] {
            const DeviceVerdict* shown = window->model().device(0);
            return shown != nullptr && shown->frames == expected;
        }));
        EXPECT_EQ(window->table()->currentIndex(),
                  window->model().index(0, PlanVerdictModel::FirstExpectationColumn));
    }
    EXPECT_EQ(window->findChild<QListWidget*>("evidenceList")->count(), 1);
    window->findChild<QCheckBox*>("failuresOnly")->setChecked(false);
    EXPECT_EQ(window->table()->currentIndex(),
              window->model().index(1, PlanVerdictModel::FirstExpectationColumn))
        << "the cell follows its device when the passing ones come back";

    // 清空数据 starts the run again.
    w.window->Clean();
    // The plan goes on running with its two devices but no frames to judge, so both are open
    // again.
    ASSERT_TRUE(BoxAnswerer::waitFor([&] {
        return summary() == "测试:通过 0 · 失败 0 · 进行中 2";
    })) << summary().toStdString();
}

TEST_F(PlanWindowTest, AReportOfTheVerdictsIsWrittenOffTheUiThread) {
    ASSERT_TRUE(BoxAnswerer::resultOf(plans.openPlan(QString::fromStdString(
        planFile("devices:\n  - eui: \"000000000000000A\"\n    expect:\n      ports: [2]\n")))));
    plans.start();
    receive(body("000000000000000a", 1, 2));
    ASSERT_TRUE(BoxAnswerer::waitFor([&] { return summary().startsWith("测试:通过 1"); }));
    plans.stop();
    QSignalSpy written(&plans, &PlanController::reportWritten);
    const QString path = w.dir.filePath("report.html");
    // The suffix of the path picks the format, .html here and .pdf below. The one spy counts both
    // exports, hence the wait for 2 later.
    plans.exportReport(path);
    ASSERT_TRUE(BoxAnswerer::waitFor([&] { return written.count() == 1; }));
    QFile report(path);
    ASSERT_TRUE(report.open(QIODevice::ReadOnly));
    const QString html = QString::fromUtf8(report.readAll());
    EXPECT_TRUE(html.contains("结论:通过")) << html.left(2000).toStdString();
    // The window was never shown: the report's verdicts are made for it, with their texts.
    EXPECT_TRUE(html.contains("<tr data-key=\"ports\">")) << html.toStdString();
    const QString pdf = w.dir.filePath("report.pdf");
    plans.exportReport(pdf);
    ASSERT_TRUE(BoxAnswerer::waitFor([&] { return written.count() == 2; }));
    QFile pdfFile(pdf);
    ASSERT_TRUE(pdfFile.open(QIODevice::ReadOnly));
    EXPECT_TRUE(pdfFile.read(5) == "%PDF-");
}

TEST_F(PlanWindowTest, ABadPlanIsRefusedWithItsReasonAndNothingStarts) {
    // The unknown key stands on the fourth line of the file, inside the first device's expect,
    // which is what plan.yaml:4 and devices[0] in the message refer to.
    EXPECT_FALSE(BoxAnswerer::resultOf(plans.openPlan(
        QString::fromStdString(planFile("devices:\n  - eui: \"000000000000000A\"\n    expect:\n    "
                                        "  intervall: {nominal: 60s}\n")))));
    ASSERT_EQ(answerer.boxes.size(), 1u);
    EXPECT_TRUE(
        answerer.boxes[0].text.contains("plan.yaml:4: devices[0].expect.intervall: 未知的键"))
        << answerer.boxes[0].text.toStdString();
    plans.start();
    EXPECT_FALSE(plans.isRunning());
}

// A downlink sent from the send area is counted in the link statistics with its time on air.
TEST_F(PlanWindowTest, ASentDownlinkCountsInTheStatistics) {
    receive(body("000000000000000a", 1, 2));
    // Emitting the signal stands in for a real send, so the test needs no broker.
    emit w.window->downlinks()->sent({"000000000000000a", "GW1", 12, 10});
    StatisticsController& statistics = *w.window->statistics();
    statistics.showWindow();
    const QAbstractItemModel* devices =
        statistics.window()->findChild<QTableView*>("deviceLinks")->model();
    // Looks the column up by its title, so column order does not matter. An unknown title gives an
    // empty string, which fails the comparisons.
    const auto cell = [&](const char* title) {
        for (int column = 0; column < devices->columnCount(); ++column) {
            if (devices->headerData(column, Qt::Horizontal).toString() == title) {
                return devices->index(0, column).data().toString();
            }
        }
        return QString();
    };
    ASSERT_TRUE(BoxAnswerer::waitFor([&] { return cell("下行") == "1"; }));
    EXPECT_GT(cell("下行空中时间").section(' ', 0, 0).toDouble(), 0)
        << cell("下行空中时间").toStdString();
}

// The plan window's editor: an opened plan's text, its errors at their line as one types, 开始
// on the edited text unsaved, a save that fails keeping the file whole, and a plan proposed
// from the table's devices.
TEST_F(PlanWindowTest, TheEditorChecksAsOneTypesAndRunsWhatItHolds) {
    const std::string path = planFile("name: 端口\ndevices:\n  - eui: \"000000000000000A\"\n"
                                      "    expect:\n      ports: [2]\n");
    plans.showWindow();
    PlanWindow* window = plans.window();
    ASSERT_TRUE(BoxAnswerer::resultOf(plans.openPlan(QString::fromStdString(path))));
    EXPECT_TRUE(window->planText().contains("ports: [2]"));
    EXPECT_FALSE(plans.isModified());

    auto* check = window->findChild<QLabel*>("planCheck");
    window->editor()->setPlainText("name: 端口\ndevices:\n  - eui: \"000000000000000A\"\n"
                                   "    expect:\n      ports： [9]\n");
    ASSERT_TRUE(BoxAnswerer::waitFor([&] { return check->text().contains("全角冒号"); }))
        << check->text().toStdString();
    EXPECT_EQ(window->editor()->markedLine(), 5);
    EXPECT_EQ(window->windowTitle(), "测试计划 *");

    window->editor()->setPlainText("name: 端口\ndevices:\n  - eui: \"000000000000000A\"\n"
                                   "    expect:\n      ports: [9]\n");
    plans.start(); // before the check is due: the edited text is what starts
    ASSERT_TRUE(BoxAnswerer::waitFor([&] { return plans.isRunning(); }));
    // Port 2 suits the saved file, which allows 2, but not the edited text, which allows 9. One
    // failure therefore proves that the edited text is running.
    receive(body("000000000000000a", 1, 2));
    ASSERT_TRUE(BoxAnswerer::waitFor([&] {
        return summary() == "测试:通过 0 · 失败 1 · 进行中 0";
    })) << summary().toStdString();
    plans.stop();

    // A save that cannot be made leaves the file as it was.
    const std::string before = [&] {
        std::ifstream in(path);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }();
    EXPECT_FALSE(BoxAnswerer::resultOf(plans.savePlan(w.dir.filePath("no-such-folder/plan.yaml"))));
    ASSERT_FALSE(answerer.boxes.empty());
    EXPECT_TRUE(answerer.boxes.back().text.startsWith("测试计划未保存:"));
    EXPECT_TRUE(BoxAnswerer::resultOf(plans.savePlan(QString::fromStdString(path))));
    std::ifstream saved(path);
    const std::string after((std::istreambuf_iterator<char>(saved)), {});
    EXPECT_NE(after, before);
    EXPECT_NE(after.find("ports: [9]"), std::string::npos);
    EXPECT_FALSE(plans.isModified());

    // 新建计划… from the table: every device in it.
    for (std::uint32_t counter = 2; counter <= 4; ++counter) {
        receive(body("000000000000000b", counter, 3));
    }
    ASSERT_TRUE(BoxAnswerer::resultOf(plans.proposePlan(w.window->model()->snapshot(), {})));
    EXPECT_TRUE(window->planText().contains("000000000000000b"))
        << window->planText().toStdString();
    EXPECT_TRUE(window->planText().contains("ports: [3]"));
    ASSERT_TRUE(BoxAnswerer::waitFor([&] { return check->text().startsWith("计划有效"); }))
        << check->text().toStdString();
    // A proposed plan is in the editor but not yet saved, so it counts as modified.
    EXPECT_TRUE(plans.isModified());
}

} // namespace
} // namespace ambrel
