/*
 * Feeds an invented fleet of frames to a suggester, parses the YAML plan it writes and lets an
 * engine judge frames by that plan. Fleet builds its frames once and replays them through into(),
 * so in the first test the suggester and the engine see the same input. The other two tests narrow
 * the suggester to one EUI: one then judges a much busier stream from that device, the other
 * counts devices and also asks a suggester without frames for its text.
 */
#include "messages/DecodedPayload.h"
#include "plans/PlanEngine.h"
#include "plans/PlanFile.h"
#include "plans/PlanSuggestion.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace ambrel {
namespace {

// Three sensors alike (every 600 s, ports 2, a temperature), one that reports twice as often,
// and one heard once; two hours of them.
struct Fleet {
    // The EUI and the payload text stay beside the frame because into() sets devEui and index on a
    // fresh copy at each replay.
    struct Frame {
        JudgedFrame frame;
        std::string eui;
        std::string data;
    };
    std::vector<Frame> frames;

    Fleet() {
        const auto add = [&](const std::string& eui, std::int64_t time, std::uint32_t counter,
                             double temperature) {
            JudgedFrame frame;
            frame.time = WallSeconds(std::chrono::seconds(1'765'000'000 + time));
            frame.counter = counter;
            frame.port = 2;
            frame.hasReception = true;
            frame.gatewayEui = "gw";
            // The cast keeps the subtraction signed: with an unsigned operand, -90 would wrap to a
            // huge number. The values run from -90 to -92.
            frame.rssi = -90 - static_cast<int>(counter % 3);
            frame.snr = 6;
            frame.frequency = 868.1;
            frame.radio = FrameRadio::of(counter % 2 ? "SF7BW125" : "SF8BW125", "4/5", 11);
            frame.radio.receptions = 1;
            // Counter 1 gives {"temperature":20.500000,"state":"ok"} for the sensors alike; even
            // counters give "idle".
            frames.push_back({frame, eui,
                              R"({"temperature":)" + std::to_string(temperature) + R"(,"state":")" +
                                  (counter % 2 ? "ok" : "idle") + "\"}"});
        };
        // The i % 3 term adds jitter. Frames 1 to 4 come at 601, 1202, 1800 and 2401 s, so the
        // intervals repeat as 601, 598, 601.
        for (std::uint32_t i = 1; i <= 13; ++i) {
            for (const char* eui : {"00000000000000a1", "00000000000000a2", "00000000000000A3"}) {
                add(eui, 600 * i + (i % 3), i, 20 + 0.5 * (i % 4));
            }
        }
        for (std::uint32_t i = 1; i <= 25; ++i) {
            add("00000000000000b1", 300 * i, i, 30);
        }
        add("00000000000000c1", 100, 1, 5);
    }

    // A template, so that the suggester and the engine can both be fed; a Judge needs only
    // addFrame() and addDecoded().
    template <class Judge> void into(Judge& judge) const {
        std::int64_t index = 0;
        for (const Frame& f : frames) {
            JudgedFrame frame = f.frame;
            frame.index = ++index;
            frame.devEui = f.eui;
            judge.addFrame(frame);
            DecodedPayload decoded;
            decoded.data = f.data;
            // The payload carries the same index, EUI and time as the frame added just before. The
            // decoded object is a local, so its address is good only until this pass of the loop
            // ends.
            judge.addDecoded({frame.index, f.eui, frame.time, &decoded});
        }
    }
};

TEST(PlanSuggestion, ProposesAPlanTheGoodDevicesPass) {
    const Fleet fleet;
    PlanSuggester suggester;
    fleet.into(suggester);
    const std::string yaml = suggester.yaml("建议", "记录 good.jsonl");

    const auto plan = parsePlan(yaml, "suggested.yaml");
    ASSERT_TRUE(plan) << plan.error().message << "\n" << yaml;
    ASSERT_EQ(plan->devices.size(), 3u) << yaml; // the three alike share one entry
    EXPECT_EQ(plan->devices[0].euis.size(), 3u) << yaml;
    // 3 sensors with 13 frames each make the 39 frames, and 5 % around 600 s allows 570 to 630 s,
    // which holds the 598–601 s seen.
    for (const char* text : {"interval: {nominal: 600s, tolerance: 5%}  # 39 帧:间隔 598–601 s",
                             "silence: {max: 1800s}", "# interval:只收到 1 帧,得不出上报间隔",
                             "one_of: [\"idle\", \"ok\"]", "path: temperature, range: ["}) {
        EXPECT_NE(yaml.find(text), std::string::npos) << text << "\n" << yaml;
    }

    // The devices it was proposed from pass it (an EUI in upper case too), save what one frame
    // cannot show.
    PlanEngine judge(std::make_shared<const Plan>(*plan), {});
    fleet.into(judge);
    judge.finish(fleet.frames.back().frame.time + std::chrono::seconds(60));
    for (const auto& device : judge.verdicts().devices) {
        for (const ExpectationVerdict& expectation : device->expectations) {
            if (device->eui == "00000000000000c1" && expectation.key == "duty_cycle") {
                continue; // one frame: 无数据, never 通过
            }
            EXPECT_EQ(expectation.state, VerdictState::Passed)
                << device->eui << " " << expectation.key << ": " << expectation.reason << " "
                << expectation.measured;
        }
    }
}

// The plan a good device proposes fails the same device once it talks too much.
TEST(PlanSuggestion, APlanFromAGoodDeviceFailsAChattyOne) {
    const Fleet fleet;
    PlanSuggester suggester({"00000000000000b1"});
    fleet.into(suggester);
    const auto plan = parsePlan(suggester.yaml("建议", "记录"), "suggested.yaml");
    ASSERT_TRUE(plan) << plan.error().message;
    PlanEngine judge(std::make_shared<const Plan>(*plan), {});
    // One frame a minute is five times as often as this device sends in the fleet. Other
    // expectations, such as the interval, may fail as well, so the loop further down looks for
    // duty_cycle alone.
    for (std::uint32_t i = 1; i <= 10; ++i) {
        JudgedFrame frame;
        frame.index = i;
        frame.devEui = "00000000000000b1";
        frame.time = WallSeconds(std::chrono::seconds(1'765'000'000 + 60 * i));
        frame.counter = i;
        frame.port = 2;
        frame.radio = FrameRadio::of("SF12BW125", "4/5", 51); // 2.79 s on air a minute: 4.7 %
        judge.addFrame(frame);
    }
    const auto verdicts = judge.verdicts();
    ASSERT_EQ(verdicts.devices.size(), 1u);
    // Starts false, so a plan without a duty_cycle expectation fails the test too.
    bool dutyFailed = false;
    for (const ExpectationVerdict& expectation : verdicts.devices[0]->expectations) {
        dutyFailed = dutyFailed ||
                     (expectation.key == "duty_cycle" && expectation.state == VerdictState::Failed);
    }
    EXPECT_TRUE(dutyFailed);
}

TEST(PlanSuggestion, OnlyTheDevicesAskedForAndNothingFromNothing) {
    const Fleet fleet;
    // The EUI is asked for in upper case while the fleet sends it in lower case, so the match must
    // ignore case. The other four devices must not be counted.
    PlanSuggester only({"00000000000000B1"});
    fleet.into(only);
    EXPECT_EQ(only.deviceCount(), 1u);
    // Gets no frames at all; yaml() must still return a text that says so.
    PlanSuggester none;
    const std::string empty = none.yaml("空", "记录");
    EXPECT_NE(empty.find("没有收到任何终端的帧"), std::string::npos);
}

} // namespace
} // namespace ambrel
