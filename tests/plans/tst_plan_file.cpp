/*
 * Turns plan texts in YAML or JSON into plans with parsePlan and compares the fields, then feeds
 * it faulty texts and looks for parts of the error, such as file, line and key path. Two helpers
 * build texts that nest deeply or expand hugely. readPlanFile is tried on real paths in a
 * temporary directory, and planToYaml is checked by reading its output back. The reading and the
 * write-back test share one full plan, so a number changed in it may have to be followed in both.
 */
#include "plans/PlanFile.h"

#include <QTemporaryDir>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ambrel {
namespace {

// The star in the second entry must stay quoted, since a bare star starts an alias in YAML.
const char* const kFullPlan = R"(name: TH-01 出厂测试
duration: 30m
devices:
  - eui: "0080000000001004"
    name: TH-01
    expect:
      interval: {nominal: 600s, tolerance: 10%}
      silence: {max: 1200s}
      fcnt: {max_gap: 0, resets: 0, duplicates: 0}
      loss: {max_percent: 1}
      ports: [2, 3]
      payload_size: {2: 11, 3: [1, 51]}
      datarate: {allowed: [SF7BW125, SF8BW125], adr: true}
      channels: {must_use: [868.1, 868.3, 868.5], max_share: 40%}
      duty_cycle: {hour_max: 1%, day_max: 30s}
      radio: {rssi_min: -120, snr_margin_min: 5, gateways_min: 1}
      decode: {errors: 0, warnings: 0}
      values:
        - {path: temperature, range: [-40, 85], max_step: 5}
        - {path: status, one_of: [ok, idle]}
      downlinks:
        - send: {data: {report_interval: 300, mode: "fast"}}
          after_uplinks: 2
          expect: {path: report_interval, equals: 300}
          within_uplinks: 3
          within: 10m
  - eui: "*"
    expect:
      ports: [1]
regression: {rssi_median: -3dB, loss: +1%, interval_p95: +10%}
)";

TEST(PlanFile, ReadsEveryExpectation) {
    const auto plan = parsePlan(kFullPlan, "plan.yaml");
    ASSERT_TRUE(plan) << plan.error().message;
    EXPECT_EQ(plan->name, "TH-01 出厂测试");
    EXPECT_EQ(plan->duration, std::chrono::minutes(30));
    ASSERT_EQ(plan->devices.size(), 2u);
    const PlanDevice& device = plan->devices[0];
    // A single eui in the plan becomes a list of one; the JSON test below gives a list of two.
    EXPECT_EQ(device.euis, std::vector<std::string>{"0080000000001004"});
    const DeviceExpectations& e = device.expect;
    EXPECT_EQ(e.interval->nominal, std::chrono::seconds(600));
    // A percent sign turns the value into a share, 10% into 0.10, but max_percent is written as a
    // plain number and stays 1.
    EXPECT_DOUBLE_EQ(e.interval->tolerance, 0.10);
    EXPECT_EQ(e.silence->max, std::chrono::seconds(1200));
    EXPECT_EQ(e.counter->maxGap, 0u);
    EXPECT_DOUBLE_EQ(e.loss->maxPercent, 1);
    EXPECT_EQ(e.ports, (std::vector<int>{2, 3}));
    // A lone size such as 11 is read into the same range type as [1, 51], with 11 as its lower
    // end.
    EXPECT_DOUBLE_EQ(e.payloadSize.at(2).low, 11);
    EXPECT_DOUBLE_EQ(e.payloadSize.at(3).high, 51);
    EXPECT_EQ(e.dataRate->allowed.size(), 2u);
    EXPECT_EQ(e.dataRate->adr, true);
    EXPECT_EQ(e.channels->mustUse.size(), 3u);
    EXPECT_DOUBLE_EQ(*e.channels->maxShare, 0.40);
    EXPECT_DOUBLE_EQ(*e.dutyCycle->hourMax, 0.01);
    EXPECT_EQ(e.dutyCycle->dayMax, std::chrono::seconds(30));
    EXPECT_DOUBLE_EQ(*e.radio->snrMarginMin, 5);
    EXPECT_EQ(e.decode->errors, 0u);
    ASSERT_EQ(e.values.size(), 2u);
    EXPECT_EQ(e.values[1].oneOf.size(), 2u);
    ASSERT_EQ(e.downlinks.size(), 1u);
    // The YAML map is kept as compact JSON text: keys stay in plan order, the number stays bare
    // and the text gets quotes.
    EXPECT_EQ(e.downlinks[0].data, R"({"report_interval":300,"mode":"fast"})");
    EXPECT_EQ(e.downlinks[0].afterUplinks, 2u);
    EXPECT_EQ(e.downlinks[0].expect.path, "report_interval");
    EXPECT_EQ(e.downlinks[0].withinUplinks, 3u);
    EXPECT_EQ(e.downlinks[0].within, std::chrono::minutes(10));
    EXPECT_TRUE(plan->devices[1].everyDevice());
    EXPECT_EQ(plan->regression->rssiMedianDb, 3) << "a drop of 3 dB, whatever its sign";
    // Units differ within this block: loss +1% stays 1, a number of percent, while interval_p95
    // +10% becomes the share 0.10.
    EXPECT_EQ(plan->regression->lossPercent, 1);
    EXPECT_DOUBLE_EQ(*plan->regression->intervalP95Share, 0.10);
}

TEST(PlanFile, ReadsTheSamePlanWrittenAsJson) {
    const auto plan = parsePlan(
        R"({"name": "json", "devices": [{"eui": ["000000000000000A", "000000000000000B"], "expect": {"interval": {"nominal": "60s"}}}]})",
        "plan.json");
    ASSERT_TRUE(plan) << plan.error().message;
    // EUIs are stored in lower case. Two spellings that differ just in case therefore name one
    // device, which a row in the table of bad plans checks as a duplicate.
    EXPECT_EQ(plan->devices[0].euis,
              (std::vector<std::string>{"000000000000000a", "000000000000000b"}));
    EXPECT_EQ(plan->devices[0].expect.interval->nominal, std::chrono::seconds(60));
}

// A map in a map, `levels` deep, written by indentation alone.
std::string deepBlocks(int levels) {
    std::string text;
    for (int i = 0; i < levels; ++i) {
        // Two more blanks per level put each key inside the one above. No bracket appears, so a
        // depth limit that merely counted brackets would miss this text.
        text += std::string(2 * static_cast<std::size_t>(i), ' ') + "k:\n";
    }
    return text;
}

// Nine aliases of nine aliases, nine times: under a kilobyte standing for 387 million nodes.
std::string aliasBomb() {
    std::string text = "a: &a [x, x, x, x, x, x, x, x, x]\n";
    for (char level = 'b'; level <= 'i'; ++level) {
        const std::string alias = std::string("*") + static_cast<char>(level - 1);
        // The first alias is written here and eight more in the loop, so commas fall between items
        // and nowhere else.
        text += std::string(1, level) + ": &" + level + " [" + alias;
        for (int i = 1; i < 9; ++i) {
            text += ", " + alias;
        }
        text += "]\n";
    }
    return text + "devices: *i\n";
}

TEST(PlanFile, RefusesBadPlansNamingFileLineAndKey) {
    const std::string head = "name: x\ndevices:\n  - eui: \"0000000000000001\"\n    expect:\n";
    // Lines in the messages count from 1, list positions in key paths from 0. Some rows hold a
    // second fault and so fix the order of checks: a duration of 0s is reported although the
    // device list is empty too, and a malformed EUI although its entry has no expect. For an EUI
    // in two entries the later line is blamed and the earlier one named.
    const struct {
        const char* what;
        std::string text;
        std::string message; // a part of the error
    } cases[] = {
        {"not YAML", "name: [unclosed\n", "plan.yaml:2: 不是有效的 YAML"},
        {"not a map", "just words\n", "plan.yaml:1: (整个文件): 测试计划应为键值表"},
        {"no devices", "name: x\n", "plan.yaml:1: devices: 缺少终端列表"},
        {"a typo", head + "      intervall: {nominal: 600s}\n",
         "plan.yaml:5: devices[0].expect.intervall: 未知的键(可用的键:interval、silence"},
        {"a typo inside", head + "      interval: {nominal: 600s, tolerence: 10%}\n",
         "plan.yaml:5: devices[0].expect.interval.tolerence: 未知的键"},
        {"a wrong type", head + "      interval: 600s\n",
         "plan.yaml:5: devices[0].expect.interval: 应为键值表"},
        {"a negative interval", head + "      interval: {nominal: -600s}\n",
         "plan.yaml:5: devices[0].expect.interval.nominal: -600s 超出范围"},
        {"a tolerance of 150 %", head + "      interval: {nominal: 600s, tolerance: 150%}\n",
         "devices[0].expect.interval.tolerance: 150% 超出范围(0% 到 100%)"},
        {"a share without its %", head + "      duty_cycle: {hour_max: 0.01}\n",
         "devices[0].expect.duty_cycle.hour_max: “0.01”不是百分数(写成 10%)"},
        {"an upside-down range", head + "      values:\n        - {path: t, range: [85, -40]}\n",
         "plan.yaml:6: devices[0].expect.values[0].range: 下限 85 高于上限 -40"},
        {"a value check without a check", head + "      values:\n        - {path: t}\n",
         "devices[0].expect.values[0]: 没有要检查的内容"},
        {"a bad path", head + "      values:\n        - {path: \"a..b\", equals: 1}\n",
         "devices[0].expect.values[0].path: 路径“a..b”中有空的一段"},
        {"a port of 300", head + "      ports: [300]\n",
         "devices[0].expect.ports: 300 超出范围(0 到 255)"},
        {"an unknown data rate", head + "      datarate: {allowed: [SF13BW125]}\n",
         "“SF13BW125”不是数据速率"},
        {"a duration of 0", "duration: 0s\ndevices: []\n", "plan.yaml:1: duration: 0s 超出范围"},
        {"a duration of 10 years", "duration: 3650d\ndevices: []\n",
         "plan.yaml:1: duration: 3650d 超出范围"},
        {"an empty device list", "devices: []\n", "devices: 应为至少一项的列表"},
        {"no expectations", "devices:\n  - eui: \"0000000000000001\"\n",
         "devices[0].expect: 缺少期望"},
        {"an EUI twice",
         "devices:\n  - eui: [\"0000000000000001\", \"0000000000000001\"]\n    expect: {ports: "
         "[1]}\n",
         "01 在计划中出现了两次"},
        {"an EUI twice in two entries, in two cases",
         "devices:\n  - eui: \"000000000000000a\"\n    expect: {ports: [1]}\n"
         "  - eui: \"000000000000000A\"\n    expect: {ports: [1]}\n",
         "plan.yaml:4: devices[1].eui: 000000000000000A 在计划中出现了两次(另见第 2 行)"},
        {"a tab", "devices:\n\t- eui: \"0000000000000001\"\n",
         "plan.yaml:2: YAML 不允许制表符缩进,请用空格"},
        {"an indent that breaks the structure",
         "devices:\n  - eui: \"0000000000000001\"\n   expect:\n      ports: [1]\n",
         "plan.yaml:3: 缩进不一致"},
        {"a full-width colon", head + "      ports： [1]\n",
         "plan.yaml:5: devices[0].expect: 这一行用了全角冒号“：”"},
        {"a full-width colon as the parser reads it", "name： x\ndevices: []\n",
         "plan.yaml:1: 这一行用了全角冒号“：”"},
        {"a full-width comma", head + "      ports: [1， 2]\n",
         "plan.yaml:5: devices[0].expect.ports: 这一行用了全角逗号“，”"},
        {"no space after a colon",
         "devices:\n  - eui:\"0000000000000001\"\n    expect: {ports: [1]}\n",
         "plan.yaml:2: 冒号后缺少空格"},
        {"an expectation twice", head + "      ports: [1]\n      ports: [2]\n",
         "plan.yaml:6: devices[0].expect.ports: 写了两次(另见第 5 行)"},
        {"an EUI of 15 digits", "devices:\n  - eui: \"008000000000101\"\n",
         "plan.yaml:2: devices[0].eui: “008000000000101”不是 EUI"},
        {"an EUI with dashes", "devices:\n  - eui: \"00-80-00-00-00-00-10-1A\"\n", "不是 EUI"},
        {"a downlink without data",
         head + "      downlinks:\n        - {send: {}, expect: "
                "{path: a, equals: 1}, within_uplinks: 1}\n",
         "devices[0].expect.downlinks[0].send: 应为 {data: {…}}"},
        {"a downlink without a limit",
         head + "      downlinks:\n        - {send: {data: {a: 1}}, "
                "expect: {path: a, equals: 1}}\n",
         "devices[0].expect.downlinks[0]: 缺少 within_uplinks 或 within"},
        {"a downlink expecting a step",
         head + "      downlinks:\n        - {send: {data: {a: 1}}, "
                "expect: {path: a, max_step: 1}, within: 1m}\n",
         "devices[0].expect.downlinks[0].expect.max_step: 未知的键"},
        {"a downlink before any uplink",
         head + "      downlinks:\n        - {send: {data: {a: 1}}, after_uplinks: 0, "
                "expect: {path: a, equals: 1}, within: 1m}\n",
         "after_uplinks: 至少为 1"},
        {"deep nesting", "devices: " + std::string(100, '[') + "\n", "嵌套超过 64 层"},
        {"deep nesting by indentation", deepBlocks(100), "嵌套超过 64 层"},
        {"aliases of aliases", aliasBomb(), "plan.yaml:7: 展开别名后超过 1000000 个节点"},
    };
    for (const auto& c : cases) {
        const auto plan = parsePlan(c.text, "plan.yaml");
        // An accepted plan has no error to read, so the test stops here instead of going on to the
        // message.
        ASSERT_FALSE(plan) << c.what;
        // Looks for a part, so a row may leave out file and line, or the list of allowed keys that
        // follows an unknown one.
        EXPECT_NE(plan.error().message.find(c.message), std::string::npos)
            << c.what << ": " << plan.error().message;
    }
}

TEST(PlanFile, RefusesAHundredThousandDevices) {
    std::string text = "devices:\n  - eui: [";
    for (int i = 0; i < 100'000; ++i) {
        // Sixteen hex digits and the closing zero. Padding makes well-formed EUIs, 10 becoming
        // 000000000000000a, and no two are equal, so neither the format check nor the duplicate
        // check can refuse the text in place of the limit on devices.
        char eui[17];
        std::snprintf(eui, sizeof eui, "%016x", i);
        text += (i ? ",\"" : "\"") + std::string(eui) + "\"";
    }
    text += "]\n    expect: {ports: [1]}\n";
    // At 19 bytes an EUI the text comes to about 1.9 MB, over the 1 MB limit of readPlanFile, so
    // it is handed straight to parsePlan.
    const auto plan = parsePlan(text, "big.yaml");
    ASSERT_FALSE(plan);
    EXPECT_NE(plan.error().message.find("终端超过 10000 个"), std::string::npos)
        << plan.error().message;
}

TEST(PlanFile, RefusesFilesThatAreNotPlainSmallFiles) {
    // Removes the directory and what is in it when the test ends.
    QTemporaryDir dir;
    const std::string base = dir.path().toStdString();
    const std::string huge = base + "/huge.yaml";
    // Just creates the empty file, which truncate then stretches to 1 GiB.
    std::ofstream(huge).close();
    ASSERT_EQ(::truncate(huge.c_str(), 1LL << 30), 0); // sparse: takes no disk
    const std::string fifo = base + "/fifo.yaml";
    // No process writes to this pipe, so an ordinary open for reading would block for good. The
    // kind of file has to be found out without waiting for a writer.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        std::string path;
        const char* message;
    } cases[] = {
        {huge, "测试计划大于 1 MB"},
        {fifo, "不是普通文件"},
        {base, "不是普通文件"},
        {base + "/missing.yaml", "missing.yaml"},
    };
    for (const auto& c : cases) {
        const auto plan = readPlanFile(c.path);
        ASSERT_FALSE(plan) << c.path;
        EXPECT_NE(plan.error().message.find(c.message), std::string::npos) << plan.error().message;
        EXPECT_NE(plan.error().message.find(c.path), std::string::npos) << plan.error().message;
    }
}

TEST(PlanFile, WritesWhatItReadsBack) {
    const auto plan = parsePlan(kFullPlan, "plan.yaml");
    ASSERT_TRUE(plan);
    const std::string written = planToYaml(*plan);
    const auto again = parsePlan(written, "again.yaml");
    ASSERT_TRUE(again) << again.error().message << "\n" << written;
    // Compares two written texts, not the written one with kFullPlan, whose layout the writer need
    // not keep. A field dropped by the writer would be absent from both and pass here, so the
    // lines below check some fields against known values.
    EXPECT_EQ(planToYaml(*again), written);
    EXPECT_EQ(again->devices[0].expect.values[0].maxStep, 5);
    EXPECT_EQ(again->devices[0].expect.payloadSize.at(3).high, 51);
    EXPECT_EQ(again->devices[0].expect.downlinks[0].data,
              plan->devices[0].expect.downlinks[0].data);
    EXPECT_EQ(again->devices[0].expect.downlinks[0].within, std::chrono::minutes(10));
}

} // namespace
} // namespace ambrel
