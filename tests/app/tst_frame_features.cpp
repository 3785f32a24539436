#include "app/codecs/CodecController.h"
#include "app/details/DetailsController.h"
#include "app/details/FrameDetailsWindow.h"
#include "app/plans/PlanController.h"
#include "app/plans/PlanVerdictModel.h"
#include "app/plans/PlanWindow.h"
#include "app/statistics/DecodedChart.h"
#include "app/statistics/LinkStatisticsWindow.h"
#include "core/Files.h"
#include "support/MessageBoxes.h"
#include "support/ShownText.h"
#include "support/Uplinks.h"
#include "support/WindowFixture.h"

#include <QAction>
#include <QApplication>
#include <QChartView>
#include <QClipboard>
#include <QComboBox>
#include <QFocusEvent>
#include <QGraphicsScene>
#include <QGraphicsTextItem>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>

namespace ambrel {
namespace {

using ambrel::testing::BoxAnswerer;
using ambrel::testing::Window;

constexpr std::string_view kTopic = "/gateway/1112131415161718/up";

// 0367 0110 (temperature 27.2 on channel 3) 0268 64 (humidity 50 on channel 2).
constexpr const char* kLppBase64 = "A2cBEAJoZA==";

std::string frameBody(const std::string& device, int gateways, const std::string& payload) {
    std::string body = R"({"app":{"moteeui":")" + device +
                       R"(","dir":"up","vendor":{"model":"T-1000"},"userdata":{"seqno":7,)"
                       R"("port":2,"payload":")" +
                       payload +
                       R"("},"motetx":{"freq":868.1,"modu":"LORA","datr":"SF7BW125",)"
                       R"("codr":"4/5","adr":true},"gwrx":[)";
    for (int i = 0; i < gateways; ++i) {
        body += (i ? "," : "") + std::string(R"({"eui":"GW)") + std::to_string(i) +
                R"(","time":"2026-12-15T05:00:00Z","timefromgateway":false,"chan":)" +
                std::to_string(i % 8) + R"(,"rfch":0,"rssi":)" + std::to_string(-60 - i) +
                R"(,"lsnr":7.5})";
    }
    return body + "]}}";
}

struct FrameFeatures : ::testing::Test {
    BoxAnswerer answerer;
    Window w;
    QTableView* tv = w.get<QTableView>("tv");

    void receive(const std::string& body) {
        w.window->feed()->handleUplink(kTopic, body);
        w.window->feed()->flush();
    }
    void pick(int row) { tv->setCurrentIndex(w.window->model()->index(row, 1)); }
    FrameDetailsWindow* details() {
        return w.window->findChild<FrameDetailsWindow*>("frameDetails");
    }
    QString decodedText() {
        return details()->findChild<QPlainTextEdit*>("decodedPayload")->toPlainText();
    }
    // The top-level items' texts of the tree, and the children of the one named.
    QStringList children(const char* path) {
        auto* tree = details()->findChild<QTreeWidget*>("frameTree");
        QTreeWidgetItem* item = tree->invisibleRootItem();
        for (const QString& part : QString(path).split('/', Qt::SkipEmptyParts)) {
            QTreeWidgetItem* next = nullptr;
            for (int i = 0; i < item->childCount(); ++i) {
                if (item->child(i)->text(0) == part) {
                    next = item->child(i);
                }
            }
            if (next == nullptr) {
                return {"no " + part};
            }
            item = next;
        }
        QStringList names;
        for (int i = 0; i < item->childCount(); ++i) {
            names << item->child(i)->text(0) + "=" + item->child(i)->text(1);
        }
        return names;
    }
    void useRules(const CodecRules& rules) { ASSERT_TRUE(w.window->codecs()->applyRules(rules)); }
};

// Every field of the body in its order (every gateway, unknown keys too) with what the known
// ones mean; the frame stays while others arrive and changes when the user picks another.
TEST_F(FrameFeatures, DetailsShowTheFrameTheUserPicked) {
    receive(frameBody("A", 3, "SGVsbG8="));
    receive(frameBody("B", 1, "AA=="));
    pick(0);
    w.get<QAction>("frameDetailsAction")->trigger();
    ASSERT_NE(details(), nullptr);
    EXPECT_FALSE(details()->isModal());
    EXPECT_EQ(children("app").mid(0, 6),
              QStringList({"moteeui=\"A\"", "dir=\"up\"", "vendor={1 项}", "userdata={3 项}",
                           "motetx={5 项}", "gwrx=[3 项]"}));
    EXPECT_EQ(children("app/gwrx/[2]").mid(0, 2),
              QStringList({"eui=\"GW2\"", "time=\"2026-12-15T05:00:00Z\""}));
    EXPECT_EQ(children("app/vendor"), QStringList({"model=\"T-1000\""}));
    EXPECT_EQ(children("app/userdata/payload"),
              QStringList({"字节数=5", "十六进制=48656c6c6f", "文本=Hello"}));
    const QStringList motetx = children("app/motetx");
    EXPECT_TRUE(motetx.contains("空中时间=51.456 ms")) << motetx.join(' ').toStdString();
    EXPECT_TRUE(motetx.contains("符号时间=1.024 ms"));
    EXPECT_TRUE(motetx.contains("速率=SF7 / 125 kHz,编码率 4/5,5.47 kbit/s"));
    EXPECT_TRUE(details()->findChild<QPlainTextEdit*>("hexDump")->toPlainText().startsWith(
        "0000  48 65 6c 6c 6f"));
    EXPECT_TRUE(BoxAnswerer::waitFor([&] { return decodedText() == "未配置解码器"; }));

    for (int i = 0; i < 20; ++i) {
        receive(frameBody("C", 1, "AA=="));
    }
    EXPECT_EQ(w.window->details()->shownIndex(), 1);
    EXPECT_EQ(children("app").front(), "moteeui=\"A\"");
    pick(1);
    EXPECT_EQ(children("app").front(), "moteeui=\"B\"");
    // New rows clear the current row; the table taking the focus back makes its first row
    // current, which is the toolkit's pick: the details stay.
    receive(frameBody("D", 1, "AA=="));
    tv->selectionModel()->clearCurrentIndex();
    QFocusEvent focus(QEvent::FocusIn, Qt::ActiveWindowFocusReason);
    QApplication::sendEvent(tv, &focus);
    EXPECT_EQ(w.window->details()->shownIndex(), 2);
    QApplication::processEvents();
    pick(0);
    EXPECT_EQ(w.window->details()->shownIndex(), 1);
    w.get<QPushButton>("clean")->click();
    EXPECT_EQ(children("app"), QStringList({"no app"}));
}

// Fifty receptions, a payload of a megabyte: shown cut, never holding the window.
TEST_F(FrameFeatures, DetailsOfHugeFramesStayBounded) {
    receive(frameBody("A", 50, std::string(1 << 20, 'A')));
    pick(0);
    w.get<QAction>("frameDetailsAction")->trigger();
    EXPECT_EQ(children("app/gwrx").size(), 50);
    EXPECT_TRUE(children("app/userdata").at(2).endsWith("…(共 1048576 字节)"));
    EXPECT_TRUE(details()->findChild<QPlainTextEdit*>("hexDump")->toPlainText().endsWith(
        "…(共 786432 字节)\n"));
}

// With a CayenneLPP rule: the details show the values, a copy of the frame carries them, the
// chart offers the fields, and a JSON Lines export adds them; a frame the codec refuses has
// its errors instead.
TEST_F(FrameFeatures, DecodedValuesAppearWhereverAUserLooks) {
    useRules({{{"A", std::nullopt, CodecRule::Codec::CayenneLpp, ""}}});
    receive(frameBody("A", 1, kLppBase64));
    receive(frameBody("A", 1, "/w=="));     // ff: not CayenneLPP
    receive(frameBody("B", 1, kLppBase64)); // no rule
    pick(0);
    w.get<QAction>("frameDetailsAction")->trigger();
    ASSERT_TRUE(BoxAnswerer::waitFor([&] { return decodedText().contains("temperature_3"); }));
    EXPECT_EQ(decodedText(), "{\n  \"temperature_3\": 27.2,\n  \"relative_humidity_2\": 50\n}");
    QGuiApplication::clipboard()->clear();
    details()->findChild<QPushButton*>("copyFrame")->click();
    const QString copied = QGuiApplication::clipboard()->text();
    EXPECT_TRUE(copied.startsWith(R"({"index":1,"time":")")) << copied.toStdString();
    EXPECT_TRUE(copied.endsWith(R"(,"decoded":{"temperature_3":27.2,"relative_humidity_2":50}})"));

    // The chart: the device's fields, decoded on the codec worker as rows arrived.
    ASSERT_TRUE(BoxAnswerer::waitFor(
        [&] { return w.window->statistics()->decoded().fieldsOf("A") != nullptr; }));
    w.get<QAction>("linkStatisticsAction")->trigger();
    auto* statistics = w.window->findChild<LinkStatisticsWindow*>("linkStatistics");
    auto* fields = statistics->findChild<QTreeWidget*>("decodedFields");
    // Its first device is charted once the copy of the statistics is in.
    ASSERT_TRUE(BoxAnswerer::waitFor([&] { return fields->topLevelItemCount() == 2; }));
    // The device's first field is charted at once; a second one checked joins it.
    auto* chart = statistics->findChild<QChartView*>("decodedChart")->chart();
    ASSERT_EQ(chart->series().size(), 1);
    EXPECT_EQ(chart->series()[0]->name(), "relative_humidity_2");
    EXPECT_EQ(fields->topLevelItem(0)->checkState(0), Qt::Checked);
    fields->topLevelItem(1)->setCheckState(0, Qt::Checked); // temperature_3
    ASSERT_EQ(chart->series().size(), 2);
    EXPECT_EQ(chart->series()[1]->name(), "temperature_3");
    // The time axis is drawn with its title after the lines were redrawn.
    statistics->resize(1200, 800);
    statistics->findChild<QTabWidget*>("charts")->setCurrentIndex(1);
    QApplication::processEvents();
    const QList<QGraphicsItem*> drawn = chart->scene()->items();
    EXPECT_TRUE(std::any_of(drawn.begin(), drawn.end(), [](QGraphicsItem* item) {
        const auto* text = dynamic_cast<QGraphicsTextItem*>(item);
        return text != nullptr && text->isVisible() && text->toPlainText() == "时间";
    }));

    QTemporaryDir dir;
    const QString path = dir.filePath("t.jsonl");
    w.window->capture()->setSaveFilePicker(
        [&](QWidget*, const QString&, const QString&) { return path; });
    answerer.answer = "全部"; // a row is selected: every row, not only that one
    w.get<QAction>("exportAction")->trigger();
    ASSERT_TRUE(BoxAnswerer::waitFor([&] { return !w.window->capture()->isBusy(); }));
    const std::string lines = readRegularFile(path.toStdString(), 1 << 20).value();
    EXPECT_NE(lines.find(R"(,"decoded":{"temperature_3":27.2,"relative_humidity_2":50}})"),
              std::string::npos);
    EXPECT_NE(lines.find(R"(,"decode_errors":["CayenneLPP:偏移 0 处的通道与类型不完整"]})"),
              std::string::npos);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 3);
    EXPECT_EQ(lines.rfind("decode"), lines.find("decode_errors")); // "B" has none
    EXPECT_EQ(answerer.boxes.size(), 1u);                          // the question
}

// 清空数据 empties every feature that shows frames: the table, the details, the decoded values
// and their chart, the link statistics, and the status bar's counts.
TEST_F(FrameFeatures, CleaningEmptiesEveryFeature) {
    useRules({{{"A", std::nullopt, CodecRule::Codec::CayenneLpp, ""}}});
    receive(frameBody("A", 1, kLppBase64));
    pick(0);
    w.get<QAction>("frameDetailsAction")->trigger();
    ASSERT_TRUE(BoxAnswerer::waitFor([&] { return decodedText().contains("temperature_3"); }));
    ASSERT_TRUE(BoxAnswerer::waitFor(
        [&] { return w.window->statistics()->decoded().fieldsOf("A") != nullptr; }));
    w.get<QAction>("linkStatisticsAction")->trigger();
    auto* statistics = w.window->findChild<LinkStatisticsWindow*>("linkStatistics");
    auto* devices = statistics->findChild<QTableView*>("deviceLinks")->model();
    auto* gateways = statistics->findChild<QTableView*>("gatewayLinks")->model();
    auto* fields = statistics->findChild<QTreeWidget*>("decodedFields");
    ASSERT_TRUE(BoxAnswerer::waitFor([&] { return fields->topLevelItemCount() == 2; }));
    ASSERT_EQ(gateways->rowCount(), 1); // the first reception's

    w.get<QPushButton>("clean")->click();
    EXPECT_EQ(w.window->model()->RowCount(), 0);
    EXPECT_TRUE(decodedText().isEmpty()) << decodedText().toStdString();
    EXPECT_EQ(w.window->statistics()->decoded().fieldsOf("A"), nullptr);
    EXPECT_EQ(fields->topLevelItemCount(), 0);
    EXPECT_EQ(devices->rowCount(), 0);
    EXPECT_EQ(gateways->rowCount(), 0);
    EXPECT_EQ(w.window->feed()->counts().received, 0u);
    // And they stay empty once the workers had their say.
    receive(frameBody("B", 1, "AA=="));
    ASSERT_TRUE(BoxAnswerer::waitFor([&] { return devices->rowCount() == 1; }));
    EXPECT_EQ(gateways->rowCount(), 1);
    EXPECT_EQ(devices->index(0, 0).data().toString(), "B");
}

// 工具 → 负载解码器…: a rule made, tested on a typed payload, refused while its script does not
// compile, kept in Ambrel.codecs.json once accepted.
TEST_F(FrameFeatures, TheRulesDialogMakesTestsAndKeepsRules) {
    QTemporaryDir dir;
    const std::string script = dir.filePath("d.js").toStdString();
    std::ofstream(script) << "function decodeUplink(i) {\n  return {data: {first: i.bytes[0]}\n}";
    w.window->codecs()->setFilePicker(
        [&](QWidget*, const QString&, const QString&) { return QString::fromStdString(script); });
    // Driven a step at a time, as the dialog's answers come from the codec worker.
    int step = 0;
    answerer.onDialog =
        [&](QWidget* dialog) {
            auto* result = dialog->findChild<QPlainTextEdit*>("testResult");
            switch (step) {
            case 0: {
                dialog->findChild<QPushButton*>("addRule")->click();
                auto* device = dialog->findChild<QLineEdit*>("ruleDevice");
                device->setText("A");
                emit device->textEdited("A");
                dialog->findChild<QComboBox*>("ruleCodec")->setCurrentIndex(1);
                dialog->findChild<QPushButton*>("browseScript")->click();
                auto* table = dialog->findChild<QTableWidget*>("codecRules");
                EXPECT_EQ(table->rowCount(), 1);
                EXPECT_EQ(table->item(0, 0)->text(), "A");
                dialog->findChild<QPushButton*>("ok")->click(); // the script does not compile
                step = 1;
                return;
            }
            case 1:
                if (answerer.boxes.empty()) {
                    return;
                }
                EXPECT_TRUE(answerer.boxes.back().text.contains("第 3 行:SyntaxError"))
                    << answerer.boxes.back().text.toStdString();
                std::ofstream(script)
                    << "function decodeUplink(i) { return {data: {first: i.bytes[0]}}; }";
                dialog->findChild<QLineEdit*>("testPayload")->setText("2a01");
                dialog->findChild<QPushButton*>("testRule")->click();
                step = 2;
                return;
            case 2:
                if (result->toPlainText().contains("42")) {
                    dialog->findChild<QPushButton*>("ok")->click();
                    step = 3;
                }
                return;
            default:
                return;
            }
        };
    w.get<QAction>("codecsAction")->trigger();
    ASSERT_EQ(w.window->codecs()->rules().rules.size(), 1u);
    EXPECT_EQ(w.window->codecs()->rules().rules[0].scriptPath, script);
    ASSERT_TRUE(w.window->codecs()->waitForSaves(std::chrono::seconds(10)));
    const auto saved = readCodecRulesFile(codecRulesFileName(w.dir.path().toStdString()));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved.value(), w.window->codecs()->rules());
}

// The rules' order is the user's: a rule that an earlier one hides is said, and moving it up
// makes it used.
TEST_F(FrameFeatures, RulesAreReorderedAndAHiddenRuleIsSaid) {
    useRules({{{"", std::nullopt, CodecRule::Codec::CayenneLpp, ""},
               {"A", 2, CodecRule::Codec::CayenneLpp, ""}}});
    // Once: the dialog stays open while the codec worker checks the rules after 确定.
    bool answered = false;
    answerer.onDialog = [&](QWidget* dialog) {
        if (std::exchange(answered, true)) {
            return;
        }
        auto* problem = dialog->findChild<QLabel*>("shadowNote");
        EXPECT_EQ(problem->text(), "规则 2 不会被使用:它匹配的帧都先由规则 1 解码");
        dialog->findChild<QTableWidget*>("codecRules")->setCurrentCell(1, 0);
        dialog->findChild<QPushButton*>("moveRuleUp")->click();
        EXPECT_TRUE(problem->text().isEmpty()) << problem->text().toStdString();
        dialog->findChild<QPushButton*>("ok")->click();
    };
    w.get<QAction>("codecsAction")->trigger();
    ASSERT_TRUE(
        BoxAnswerer::waitFor([&] { return w.window->codecs()->rules().rules[0].devEui == "A"; }));
    EXPECT_TRUE(w.window->codecs()->rules().rules[1].devEui.empty());
}

// 导入… with a rule selected asks whether to replace it; a new rule goes before the rule for
// every device that would hide it, and the warning about the rule now hidden stays. Its
// examples run at once, failures first and in red under a summary that stays in view; the
// results belong to their rule. The rule keeps where it came from, so that 自检 and 编码下行…
// find the codec again.
TEST_F(FrameFeatures, ACodecIsImportedWithItsExamplesChecked) {
    useRules({{{"", std::nullopt, CodecRule::Codec::CayenneLpp, ""}}});
    QTemporaryDir dir;
    std::filesystem::copy_file(AMBREL_CODEC_FIXTURES "/wind/wind.js",
                               dir.filePath("wind.js").toStdString());
    std::string changed =
        readRegularFile(AMBREL_CODEC_FIXTURES "/wind/wind-codec.yaml", 1 << 20).value();
    changed.replace(changed.find("speed: 32}"), 10, "speed: 33}");
    const QString yaml = dir.filePath("wind-codec.yaml");
    std::ofstream(yaml.toStdString()) << changed;
    w.window->codecs()->setFilePicker(
        [&](QWidget*, const QString&, const QString&) { return yaml; });
    answerer.answer = "添加为新规则";
    int step = 0;
    answerer.onDialog = [&](QWidget* dialog) {
        auto* summary = dialog->findChild<QLabel*>("selfCheckSummary");
        auto* list = dialog->findChild<QListWidget*>("selfCheckList");
        auto* table = dialog->findChild<QTableWidget*>("codecRules");
        if (step == 0) {
            ++step;
            dialog->findChild<QPushButton*>("importCodec")->click();
        } else if (step == 1 && summary->text().startsWith("自检:")) {
            ++step;
            EXPECT_EQ(summary->text(),
                      "自检:6 个例子,5 个通过,1 个失败。规则仍可使用(例子本身也可能有误)。");
            ASSERT_EQ(list->count(), 6);
            EXPECT_TRUE(list->item(0)->text().startsWith("失败  上行  32 knots from the North\n"
                                                         "    data.speed:期望 33,实际 32"));
            EXPECT_EQ(list->item(0)->foreground().color(), QColor(Qt::red));
            EXPECT_EQ(table->rowCount(), 2);
            EXPECT_EQ(table->item(0, 2)->text(), "导入:wind-codec.yaml");
            EXPECT_EQ(dialog->findChild<QLabel*>("shadowNote")->text(),
                      "规则 2 不会被使用:它匹配的帧都先由规则 1 解码");
            table->setCurrentCell(1, 0); // the other rule: none of these results
            EXPECT_EQ(list->count(), 0);
            EXPECT_TRUE(summary->text().isEmpty());
            table->setCurrentCell(0, 0); // back: its results were kept
            EXPECT_EQ(list->count(), 6);
            dialog->findChild<QPushButton*>("ok")->click();
        }
    };
    w.get<QAction>("codecsAction")->trigger();
    ASSERT_EQ(w.window->codecs()->rules().rules.size(), 2u);
    const CodecRule& rule = w.window->codecs()->rules().rules[0];
    EXPECT_EQ(rule.packagePath, yaml.toStdString());
    EXPECT_TRUE(rule.scriptPath.ends_with("/wind.js")) << rule.scriptPath;
    ASSERT_EQ(answerer.boxes.size(), 1u);
    EXPECT_EQ(answerer.boxes[0].text, "把导入的解码器用于所选的规则 1,还是添加为新规则?");
}

// Every text from outside (a message's fields, a body that does not decode, a codec's names,
// values and errors, a plan's and its file's names) is shown as it is wherever it appears:
// labels, tooltips, charts and boxes, in every window that shows frames.
TEST_F(FrameFeatures, OutsideTextIsShownAsItIs) {
    const std::string markup = "<img src='ambrel-probe.png'><b>B</b>";
    QTemporaryDir dir;
    const std::string script = dir.filePath("m.js").toStdString();
    std::ofstream(script) << "function decodeUplink(i) { var d = {k: \"" << markup << "\"}; d[\""
                          << markup << "\"] = 1; return {data: d, warnings: [\"" << markup
                          << "\"]}; }";
    useRules({{{"", std::nullopt, CodecRule::Codec::Script, script}}});
    std::string body = frameBody(markup, 2, "PGI+eDwvYj4="); // "<b>x</b>"
    body.replace(body.find("\"GW0\""), 5, "\"GW" + markup + "\"");
    for (int i = 0; i < 3; ++i) {
        receive(body);
    }
    w.window->feed()->handleUplink(kTopic, markup);
    w.window->feed()->flush();
    const QString planPath = dir.filePath("<img src='ambrel-probe.png'>.yaml");
    std::ofstream(planPath.toStdString()) << "name: \"" << markup << "\"\ndevices:\n"
                                          << "  - eui: \"*\"\n    name: \"" << markup
                                          << "\"\n    expect:\n      values:\n        - path: \"no"
                                          << markup << "\"\n          one_of: [x]\n";
    ASSERT_TRUE(BoxAnswerer::resultOf(w.window->plans()->openPlan(planPath)))
        << (answerer.boxes.empty() ? "" : answerer.boxes[0].text.toStdString());
    w.window->plans()->start();
    receive(body);

    pick(0);
    w.get<QAction>("frameDetailsAction")->trigger();
    ASSERT_TRUE(BoxAnswerer::waitFor(
        [&] { return decodedText().contains(QString::fromStdString(markup)); }));
    ASSERT_TRUE(BoxAnswerer::waitFor(
        [&] { return w.window->statistics()->decoded().fieldsOf(markup) != nullptr; }));
    w.get<QAction>("linkStatisticsAction")->trigger();
    auto* statistics = w.window->findChild<LinkStatisticsWindow*>("linkStatistics");
    auto* devices = statistics->findChild<QTableView*>("deviceLinks");
    ASSERT_TRUE(BoxAnswerer::waitFor([&] { return devices->model()->rowCount() == 1; }));
    devices->setCurrentIndex(devices->model()->index(0, 0));
    w.window->statusBar()->findChild<QToolButton*>("failureCount")->click();
    w.window->plans()->showWindow();
    PlanWindow* plan = w.window->plans()->window();
    ASSERT_TRUE(BoxAnswerer::waitFor([&] { return plan->model().rowCount() == 1; }));
    const QModelIndex verdict = plan->model().index(0, PlanVerdictModel::FirstExpectationColumn);
    // The value is missing: the reason names its path, which comes from the plan.
    ASSERT_TRUE(BoxAnswerer::waitFor(
        [&] { return verdict.data(Qt::ToolTipRole).toString().contains("ambrel-probe"); }));
    plan->table()->setCurrentIndex(verdict);
    QApplication::processEvents();

    // The tag as written; a decoded value's path writes its key as JSON does, escapes and all,
    // and a plan's value path ends at a dot: each is shown as it is.
    const QString seen = "<img src='ambrel-probe";
    const QString seenInPath = "\\u003cimg src='ambrel-probe";
    QStringList where;
    int labels = 0;
    int toolTips = 0;
    int charts = 0;
    const auto check = [&](const QString& text, Qt::TextFormat format, const QString& name,
                           int& count) {
        if (text.contains("ambrel-probe")) {
            ++count;
            where << name;
            const QString shown = testing::shownText(text, format);
            EXPECT_TRUE(shown.contains(seen) || shown.contains(seenInPath))
                << name.toStdString() << ": " << text.toStdString();
        }
    };
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible()) {
            continue;
        }
        for (QLabel* label : top->findChildren<QLabel*>()) {
            check(label->text(), label->textFormat(), label->objectName(), labels);
        }
        for (QAbstractItemView* view : top->findChildren<QAbstractItemView*>()) {
            const QAbstractItemModel* model = view->model();
            std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& parent) {
                for (int row = 0; row < std::min(model->rowCount(parent), 50); ++row) {
                    for (int column = 0; column < model->columnCount(parent); ++column) {
                        const QModelIndex cell = model->index(row, column, parent);
                        check(cell.data(Qt::ToolTipRole).toString(), Qt::AutoText,
                              view->objectName(), toolTips);
                        walk(cell);
                    }
                }
            };
            walk({});
        }
        for (QChartView* view : top->findChildren<QChartView*>()) {
            check(view->chart()->title(), Qt::RichText, view->objectName(), charts);
            for (QAbstractSeries* series : view->chart()->series()) {
                check(series->name(), Qt::RichText, view->objectName(), charts);
            }
        }
    }
    EXPECT_GE(labels, 2);   // the plan's name, the verdict chosen
    EXPECT_GE(toolTips, 3); // statistics, failures, verdicts
    EXPECT_GE(charts, 3);   // the device's chart, its decoded values' and their names
    EXPECT_TRUE(where.contains("deviceLinks") && where.contains("failures") &&
                where.contains("verdictTable") && where.contains("verdictDetails"))
        << where.join(' ').toStdString();
    EXPECT_TRUE(answerer.boxes.empty());

    // A box whose text comes from a file: the plan's unknown key.
    std::ofstream(planPath.toStdString()) << "name: x\n"
                                          << "\"" << markup << "\": 1\n";
    w.window->plans()->stop();
    EXPECT_FALSE(BoxAnswerer::resultOf(w.window->plans()->openPlan(planPath)));
    ASSERT_EQ(answerer.boxes.size(), 1u);
    EXPECT_TRUE(answerer.boxes[0].text.contains(QString::fromStdString(markup)))
        << answerer.boxes[0].text.toStdString();
}

// A rules file that cannot be used gives no rules, is said in the window, and is kept aside
// before the first save only when the user says so.
TEST(CodecRulesFile, ABrokenFileIsSaidAndKeptAsideOnlyWithTheUsersWord) {
    QTemporaryDir dir;
    const std::string path = codecRulesFileName(dir.path().toStdString());
    std::ofstream(path) << "{\"rules\": [";
    BoxAnswerer answerer;
    TeskMainWindow window({1920, 1080}, std::make_shared<const PasswordStore>("Ambrel-test"));
    window.Load(dir.path().toStdString());
    EXPECT_TRUE(window.codecs()->rules().rules.empty());
    ASSERT_TRUE(BoxAnswerer::waitFor([&] { return !answerer.boxes.empty(); }));
    EXPECT_TRUE(answerer.boxes[0].text.contains("无法使用"))
        << answerer.boxes[0].text.toStdString();
    const CodecRules one{{{"", 1, CodecRule::Codec::CayenneLpp, ""}}};
    answerer.answer = "取消";
    EXPECT_FALSE(window.codecs()->applyRules(one));
    EXPECT_EQ(readRegularFile(path, 100).value(), "{\"rules\": [");
    answerer.answer = "改名保留并保存";
    ASSERT_TRUE(window.codecs()->applyRules(one));
    ASSERT_TRUE(window.codecs()->waitForSaves(std::chrono::seconds(10)));
    EXPECT_EQ(readRegularFile(path + ".bad", 100).value(), "{\"rules\": [");
    EXPECT_EQ(readCodecRulesFile(path).value().rules.size(), 1u);
}

// What is saved can be read back at the next start: 1,001 rules are refused with the reason,
// and the file keeps the 1,000 it had.
TEST(CodecRulesFile, RulesTheNextStartCouldNotReadAreNotSaved) {
    QTemporaryDir dir;
    const std::string path = codecRulesFileName(dir.path().toStdString());
    CodecRules rules;
    for (int i = 0; i < 1000; ++i) {
        rules.rules.push_back({"D" + std::to_string(i), 1, CodecRule::Codec::CayenneLpp, ""});
    }
    ASSERT_TRUE(writeCodecRulesFile(path, rules));
    ASSERT_TRUE(readCodecRulesFile(path));
    rules.rules.push_back({"", 2, CodecRule::Codec::CayenneLpp, ""});
    const Status refused = writeCodecRulesFile(path, rules);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "解码规则最多 1000 条,现有 1001 条");
    EXPECT_EQ(readCodecRulesFile(path).value().rules.size(), 1000u);
}

} // namespace
} // namespace ambrel
