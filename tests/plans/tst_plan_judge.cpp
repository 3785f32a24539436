/*
 * Runs PlanJudge on invented frames with times in whole seconds and checks its verdicts down to
 * note texts and frame numbers. The helper class Judge turns an expect block into a plan with one
 * entry, begins the run at second 0 and builds the frames; tests then add frames, attach decoded
 * results, move the clock with advanceTo and end the run with finish. Verdicts can be asked for
 * while the run goes on, so tests look before and after an event. Frames are numbered in the order
 * added, and a decoded result belongs to the frame added last.
 */
#include "messages/DecodedPayload.h"
#include "plans/Checks.h"
#include "plans/PlanFile.h"
#include "plans/PlanJudge.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace ambrel {
namespace {

// Small whole seconds stand for wall time in frames and clock steps alike, so differences can be
// worked out by eye and no test waits for a real clock.
WallSeconds at(std::int64_t seconds) {
    return WallSeconds(std::chrono::seconds(seconds));
}

// A frame of device …d1 at second `time`, with counter `counter`, on port 2 at SF7BW125.
struct Frame {
    std::int64_t time = 0;
    std::uint32_t counter = 0;
    std::int64_t rssi = -90;
    double snr = 5;
    int port = 2;
    std::uint32_t size = 11;
    int sf = 7;
    double freq = 868.1;
    std::string gateway = "GW1";
    // More than 1 lets one record stand for a frame that several gateways heard.
    std::uint8_t receptions = 1;
    bool adr = true;
    std::string device = "00000000000000d1";
};

class Judge {
public:
    // The expect text is inserted as it is, so its lines need six leading blanks. euis is YAML
    // too: a quoted EUI, a bracketed list or a quoted star, with the quotes as part of the
    // argument.
    explicit Judge(const std::string& expect, const std::string& euis = "\"00000000000000d1\"") {
        const std::string text = "name: t\ndevices:\n  - eui: " + euis + "\n    expect:\n" + expect;
        auto plan = parsePlan(text, "t.yaml");
        // ASSERT macros return from the function and cannot be used in a constructor. After a
        // failed parse an empty Plan is used instead, so m_judge still points to a judge.
        EXPECT_TRUE(plan) << plan.error().message;
        m_judge = std::make_unique<PlanJudge>(
            std::make_shared<const Plan>(plan ? std::move(plan).value() : Plan{}));
        m_judge->begin(at(0));
    }

    Judge& add(const Frame& f) {
        JudgedFrame frame;
        // Raised before use, so the first frame is number 1. A copy from another gateway takes a
        // number too, which counts when evidence indices are compared.
        frame.index = ++m_index;
        frame.devEui = f.device;
        frame.gatewayEui = f.gateway;
        frame.time = at(f.time);
        frame.counter = f.counter;
        frame.port = static_cast<std::uint8_t>(f.port);
        // An empty gateway name makes a frame without reception data.
        frame.hasReception = !f.gateway.empty();
        frame.rssi = f.rssi;
        frame.snr = f.snr;
        frame.frequency = f.freq;
        frame.radio = FrameRadio::of("SF" + std::to_string(f.sf) + "BW125", "4/5", f.size);
        frame.radio.receptions = f.receptions;
        frame.radio.adr = f.adr;
        m_judge->addFrame(frame);
        return *this;
    }
    // Tied to the frame added last through m_index, so it has to follow its add(). The time is
    // given again by the caller, not taken from that frame.
    Judge& decoded(std::int64_t time, std::string data, std::vector<std::string> errors = {},
                   const std::string& device = "00000000000000d1") {
        DecodedPayload payload;
        payload.data = std::move(data);
        payload.errors = std::move(errors);
        // Hands over a pointer to a local: the payload can be used during this call, but the
        // pointer must not be kept.
        m_judge->addDecoded({m_index, device, at(time), &payload});
        return *this;
    }
    // Frames every `interval` seconds from counter 1 on.
    Judge& regular(int count, std::int64_t interval) {
        for (int i = 0; i < count; ++i) {
            add({.time = interval * (i + 1), .counter = static_cast<std::uint32_t>(i + 1)});
        }
        return *this;
    }
    Judge& finish(std::int64_t time) {
        m_judge->finish(at(time));
        return *this;
    }
    PlanJudge& judge() { return *m_judge; }

    // Every verdict a test looks at also checks that the counts made without texts are those
    // of the verdicts with them.
    ExpectationVerdict verdict(const std::string& key,
                               const std::string& device = "00000000000000d1") {
        const PlanVerdicts::Counts summary = m_judge->verdicts(VerdictDetail::Counts).counts();
        PlanVerdicts verdicts = m_judge->verdicts();
        // With the tally gone, counts() has to go through the expectations themselves, which makes
        // the comparison a real recount.
        verdicts.tally.reset();
        EXPECT_TRUE(summary == verdicts.counts()) << summaryText(summary);
        for (const auto& one : verdicts.devices) {
            if (one->eui != device) {
                continue;
            }
            for (const ExpectationVerdict& expectation : one->expectations) {
                if (expectation.key == key) {
                    return expectation;
                }
            }
        }
        // A key or device that is not found is reported by name, since the empty verdict alone
        // would show up as a puzzling mismatch in the test.
        ADD_FAILURE() << "no verdict " << key << " for " << device;
        return {};
    }
    std::int64_t index() const { return m_index; }

private:
    std::unique_ptr<PlanJudge> m_judge;
    std::int64_t m_index = 0;
};

// Reduces evidence to frame numbers, to compare which frames are blamed, and in what order,
// without their notes.
std::vector<std::int64_t> evidenceOf(const ExpectationVerdict& verdict) {
    std::vector<std::int64_t> indices;
    for (const EvidenceFrame& frame : verdict.evidence) {
        indices.push_back(frame.index);
    }
    return indices;
}

TEST(PlanJudge, IntervalFailsOnTheFirstGapOutOfToleranceAndStaysFailed) {
    Judge judge("      interval: {nominal: 600s, tolerance: 10%}\n");
    EXPECT_EQ(judge.verdict("interval").state, VerdictState::Pending);
    judge.add({.time = 0, .counter = 1});
    EXPECT_EQ(judge.verdict("interval").reason, "等待第 2 帧");
    // 10% around 600 s allows 540 to 660 s. These frames come 598 and 611 s after the ones before
    // them, so both gaps fit.
    judge.add({.time = 598, .counter = 2}).add({.time = 1209, .counter = 3});
    ExpectationVerdict verdict = judge.verdict("interval");
    EXPECT_EQ(verdict.state, VerdictState::Passed);
    EXPECT_EQ(verdict.expected, "540–660 s");
    EXPECT_EQ(verdict.measured, "间隔 598–611 s(2 个)");

    judge.add({.time = 1929, .counter = 4}); // 720 s
    judge.add({.time = 2529, .counter = 5}); // good again
    verdict = judge.verdict("interval");
    // The last gap, 600 s, fits again but does not undo the failure. Frame 4 is blamed because it
    // ended the gap of 720 s.
    EXPECT_EQ(verdict.state, VerdictState::Failed);
    EXPECT_EQ(evidenceOf(verdict), std::vector<std::int64_t>{4});
    EXPECT_EQ(verdict.evidence[0].note, "间隔 720 s");
    EXPECT_EQ(verdict.evidence[0].counter, 4u);
}

TEST(PlanJudge, AnotherGatewaysCopyIsNoFrameButTheSameGatewayAgainIsARepeat) {
    Judge judge("      interval: {nominal: 60s, tolerance: 10%}\n"
                "      fcnt: {max_gap: 0, resets: 0, duplicates: 0}\n"
                "      radio: {gateways_min: 2}\n");
    judge.add({.time = 0, .counter = 1, .gateway = "GW1"});
    // Taken for a frame of its own, this would make a gap of 1 s against an allowed 54 to 66 s,
    // and a duplicate counter. It counts as a second gateway for counter 1 instead.
    judge.add({.time = 1, .counter = 1, .gateway = "GW2"}); // the same frame, heard twice
    judge.add({.time = 60, .counter = 2, .gateway = "GW1", .receptions = 2});
    judge.add({.time = 120, .counter = 3, .gateway = "GW1"});
    EXPECT_EQ(judge.verdict("interval").state, VerdictState::Passed);
    EXPECT_EQ(judge.verdict("fcnt").state, VerdictState::Passed);
    // Frame 3 is known to have one gateway only when the next frame comes, or the run ends.
    EXPECT_EQ(judge.verdict("radio").state, VerdictState::Passed);
    // GW1 has already delivered counter 3, so this is a duplicate and not the second gateway that
    // gateways_min asks for.
    judge.add({.time = 121, .counter = 3, .gateway = "GW1"}); // a repeat
    EXPECT_EQ(judge.verdict("fcnt").state, VerdictState::Failed);
    EXPECT_EQ(judge.verdict("fcnt").evidence[0].note, "计数 3 重复");
    judge.finish(130);
    const ExpectationVerdict radio = judge.verdict("radio");
    EXPECT_EQ(radio.state, VerdictState::Failed);
    // Number 4 is the frame with counter 3, since the copy from GW2 took number 2.
    EXPECT_EQ(evidenceOf(radio), std::vector<std::int64_t>{4});
    EXPECT_EQ(radio.evidence[0].note, "1 个网关收到");
}

TEST(PlanJudge, CountsCounterGapsResetsAndLossAsTheStatisticsDo) {
    Judge judge("      fcnt: {max_gap: 2, resets: 0}\n      loss: {max_percent: 10}\n");
    // Eleven counters from 1 to 13, without 4 and 5. Two missing in a row are within max_gap 2,
    // but 2 of 13 expected frames is 15.38 percent, over the 10 allowed for loss.
    for (std::uint32_t counter : {1u, 2u, 3u, 6u, 7u, 8u, 9u, 10u, 11u, 12u, 13u}) {
        judge.add({.time = counter * 60, .counter = counter}); // 6 after 3: 2 lost
    }
    EXPECT_EQ(judge.verdict("fcnt").state, VerdictState::Passed);
    ExpectationVerdict loss = judge.verdict("loss");
    EXPECT_EQ(loss.state, VerdictState::Failed) << "2 of 13 is over 10 %, as it stands";
    EXPECT_EQ(loss.measured, "15.38%(缺 2 / 应收 13)");
    EXPECT_EQ(loss.reason, "按目前的帧数;运行结束时判定");
    // Goes on without gaps to 30, where 2 of 30 is 6.67 percent. Loss is a share and can fall back
    // under its limit, while a gap or a reset stays on record.
    for (std::uint32_t counter = 14; counter <= 30; ++counter) {
        judge.add({.time = counter * 60, .counter = counter});
    }
    EXPECT_EQ(judge.verdict("loss").state, VerdictState::Passed) << "2 of 30: a share recovers";
    judge.add({.time = 2000, .counter = 5000}); // a jump past 16,384? no: 4970 is a gap
    EXPECT_EQ(judge.verdict("fcnt").state, VerdictState::Failed);
    judge.add({.time = 2100, .counter = 1}); // a restart
    const ExpectationVerdict counter = judge.verdict("fcnt");
    EXPECT_EQ(counter.evidenceCount, 2u);
    EXPECT_EQ(counter.evidence[1].note, "计数重置为 1");
}

TEST(PlanJudge, SilenceIsJudgedWhileNothingComesAndFromTheStartOfTheRun) {
    Judge judge("      silence: {max: 100s}\n");
    // Moves the clock without a frame. Nothing has been heard and 99 s is within the limit, so the
    // check can neither pass nor fail yet.
    judge.judge().advanceTo(at(99));
    EXPECT_EQ(judge.verdict("silence").state, VerdictState::Pending);
    judge.add({.time = 99, .counter = 1});
    // Exactly 100 s after the frame at 99. The limit itself still counts as kept; one second more
    // breaks it.
    judge.judge().advanceTo(at(199));
    EXPECT_EQ(judge.verdict("silence").state, VerdictState::Passed);
    judge.judge().advanceTo(at(200));
    ExpectationVerdict verdict = judge.verdict("silence");
    EXPECT_EQ(verdict.state, VerdictState::Failed);
    EXPECT_EQ(evidenceOf(verdict), std::vector<std::int64_t>{1});
    EXPECT_EQ(verdict.evidence[0].note, "此帧之后 101 s 未收到");
    judge.add({.time = 400, .counter = 2}); // the same silence is not counted twice
    EXPECT_EQ(judge.verdict("silence").evidenceCount, 1u);
    // The silence reported at 101 s ran on from 99 to 400. Its measured length grows to 301 s
    // while it remains one piece of evidence.
    EXPECT_EQ(judge.verdict("silence").measured, "最长 301 s");
    // Each frame moves the deadline on, also past one already waited for.
    judge.add({.time = 450, .counter = 3});
    // 450 + 100 = 550 is still in time and 551 is not, which makes a second silence.
    judge.judge().advanceTo(at(550));
    EXPECT_EQ(judge.verdict("silence").evidenceCount, 1u);
    judge.judge().advanceTo(at(551));
    EXPECT_EQ(judge.verdict("silence").evidenceCount, 2u);
    EXPECT_EQ(judge.verdict("silence").evidence[1].note, "此帧之后 101 s 未收到");

    // With no frame at all the silence is counted from the start of the run, and the note speaks
    // of the start, having no frame to name.
    Judge never("      silence: {max: 100s}\n");
    never.judge().advanceTo(at(101));
    EXPECT_EQ(never.verdict("silence").evidence[0].note, "开始后 101 s 未收到任何帧");
}

TEST(PlanJudge, PortsSizesRatesAndAdr) {
    Judge judge("      ports: [2, 3]\n      payload_size: {2: 11, 3: [1, 51]}\n"
                "      datarate: {allowed: [SF7BW125, SF8BW125], adr: true}\n");
    judge.add({.time = 0, .counter = 1});
    // Sits on what is just allowed: 51 bytes is the top of the range for port 3, and SF8BW125 the
    // second rate in the list.
    judge.add({.time = 60, .counter = 2, .port = 3, .size = 51, .sf = 8});
    EXPECT_EQ(judge.verdict("ports").state, VerdictState::Passed);
    EXPECT_EQ(judge.verdict("payload_size").state, VerdictState::Passed);
    EXPECT_EQ(judge.verdict("datarate").state, VerdictState::Passed);
    // Breaks ports alone. Port 5 has no entry in payload_size, so its size is not judged, and the
    // first size evidence comes from the next frame.
    judge.add({.time = 120, .counter = 3, .port = 5});
    judge.add({.time = 180, .counter = 4, .size = 12});
    // One frame with two faults gives two pieces of evidence, the rate before ADR.
    judge.add({.time = 240, .counter = 5, .sf = 10, .adr = false});
    EXPECT_EQ(judge.verdict("ports").evidence[0].note, "端口 5");
    EXPECT_EQ(judge.verdict("payload_size").evidence[0].note, "端口 2 长 12 字节");
    const ExpectationVerdict rate = judge.verdict("datarate");
    ASSERT_EQ(rate.evidence.size(), 2u);
    EXPECT_EQ(rate.evidence[0].note, "SF10BW125");
    EXPECT_EQ(rate.evidence[1].note, "ADR 关");
    // Counts all five frames, also those that failed another check: SF7 in frames 1, 3 and 4, ADR
    // on in all but the last.
    EXPECT_EQ(rate.measured, "SF7BW125 3 · SF8BW125 1 · SF10BW125 1;ADR 开 4 / 5");
}

TEST(PlanJudge, ChannelsMustAllBeUsedAndShareIsJudgedOverTheRun) {
    Judge judge("      channels: {must_use: [868.1, 868.3], max_share: 60%}\n");
    judge.add({.time = 0, .counter = 1, .freq = 868.1});
    // 868.1 carries all frames so far, over the 60 percent allowed, and 868.3 none. Later frames
    // can change both, so the check waits instead of failing.
    EXPECT_EQ(judge.verdict("channels").state, VerdictState::Pending);
    EXPECT_EQ(judge.verdict("channels").reason, "未使用 868.3");
    judge.add({.time = 60, .counter = 2, .freq = 868.3});
    EXPECT_EQ(judge.verdict("channels").state, VerdictState::Pending) << "2 frames say little";
    judge.add({.time = 120, .counter = 3, .freq = 868.1});
    // Two of three frames on 868.1 make 66.67 percent. Ending the run turns the share into a final
    // verdict, however few the frames.
    judge.finish(200);
    const ExpectationVerdict verdict = judge.verdict("channels");
    EXPECT_EQ(verdict.state, VerdictState::Failed);
    EXPECT_EQ(verdict.reason, "单信道占 66.67%");
    EXPECT_EQ(verdict.measured, "868.1 66.67% · 868.3 33.33%");
}

TEST(PlanJudge, DutyCycleFailsOnTheRateObservedAndPassesOnlyOnAWholeHour) {
    // SF12, 51 bytes: 2.79 s on air. A minute apart that is 4.66 %: plainly over 1 % once five
    // transmissions show the rate, long before an hour has passed.
    Judge chatty("      duty_cycle: {hour_max: 1%}\n");
    for (std::uint32_t i = 1; i <= 13; ++i) {
        chatty.add({.time = 60 * i, .counter = i, .size = 51, .sf = 12});
    }
    ExpectationVerdict verdict = chatty.verdict("duty_cycle");
    EXPECT_EQ(verdict.state, VerdictState::Failed);
    ASSERT_FALSE(verdict.evidence.empty());
    // From the first frame at 60 s to the fifth at 300 s is 240 s. The 11 s are four transmissions
    // of 2.79 s, not five: leaving out the one that closes the span keeps the rate at one
    // transmission a minute.
    EXPECT_EQ(verdict.evidence[0].note, "观察 240 s,空中时间 11 s,4.66%");
    EXPECT_EQ(verdict.evidence[0].index, 5);

    // SF7, 11 bytes: 46 ms a minute, far within. Not passed before an hour is observed, and
    // not passed by a run that ends sooner.
    const auto quiet = [](std::uint32_t frames, const std::string& expect) {
        auto judge = std::make_unique<Judge>(expect);
        for (std::uint32_t i = 1; i <= frames; ++i) {
            judge->add({.time = 60 * i, .counter = i});
        }
        return judge;
    };
    auto twentyMinutes = quiet(21, "      duty_cycle: {hour_max: 1%}\n");
    verdict = twentyMinutes->verdict("duty_cycle");
    EXPECT_EQ(verdict.state, VerdictState::Pending);
    // rfind from position 0 matches at the start or nowhere, so this tests a prefix and leaves the
    // figures after it open.
    EXPECT_EQ(verdict.reason.rfind("等待观察满 1 小时(观察 1200 s,", 0), 0u) << verdict.reason;
    twentyMinutes->finish(1300);
    verdict = twentyMinutes->verdict("duty_cycle");
    // The run is over before the hour is full, so the low rate proves neither a pass nor a
    // failure.
    EXPECT_EQ(verdict.state, VerdictState::NoData);
    EXPECT_EQ(verdict.reason.rfind("观察不足 1 小时", 0), 0u) << verdict.reason;

    EXPECT_EQ(quiet(61, "      duty_cycle: {hour_max: 1%}\n")->verdict("duty_cycle").state,
              VerdictState::Passed);
    // The same 61 frames that passed above are not enough here, because the limit for a day has a
    // wait of its own.
    EXPECT_EQ(quiet(61, "      duty_cycle: {hour_max: 1%, day_max: 120s}\n")
                  ->verdict("duty_cycle")
                  .reason.rfind("等待观察满 1 天", 0),
              0u)
        << "a day's limit waits for a day";
}

TEST(PlanJudge, RadioJudgesRssiAndTheSnrMarginOfEachSpreadingFactor) {
    // The margin is the SNR above the lowest level a spreading factor can be received at, -7.5 dB
    // for SF7 and -20 dB for SF12. So -2.5 and -15 both leave 5 dB, which just meets the limit,
    // and -3 at SF7 leaves 4.5.
    Judge judge("      radio: {rssi_min: -120, snr_margin_min: 5}\n");
    judge.add({.time = 0, .counter = 1, .rssi = -119, .snr = -2.5, .sf = 7});  // margin 5
    judge.add({.time = 60, .counter = 2, .rssi = -121, .snr = -15, .sf = 12}); // margin 5
    judge.add({.time = 120, .counter = 3, .snr = -3, .sf = 7});                // margin 4.5
    const ExpectationVerdict verdict = judge.verdict("radio");
    EXPECT_EQ(verdict.state, VerdictState::Failed);
    ASSERT_EQ(verdict.evidence.size(), 2u);
    EXPECT_EQ(verdict.evidence[0].note, "RSSI -121 dBm");
    EXPECT_EQ(verdict.evidence[1].note, "SNR 余量 4.5 dB");
    EXPECT_EQ(verdict.evidence[1].index, 3);
}

// A value after a long array is judged; one past the parse's node budget is 无数据, saying so.
TEST(PlanJudge, AValuePastTheNodeBudgetSaysSo) {
    const auto judged = [](std::size_t elements) {
        Judge judge("      values:\n        - {path: n, range: [0, 10]}\n");
        judge.add({.time = 60, .counter = 1});
        // The list goes ahead of n, because reading stops once the budget is spent. Were n first,
        // the length of the list would not matter to it.
        std::string data = "{\"list\":[";
        for (std::size_t i = 0; i < elements; ++i) {
            data += i ? ",0" : "0";
        }
        judge.decoded(60, data + "],\"n\":5}");
        judge.finish(120);
        return judge.verdict("values.n");
    };
    // 5 lies within 0 to 10, so the outcome hangs on whether n is reached: after 7,000 zeros it
    // is, after 30,000 the budget of 20000 nodes is gone.
    EXPECT_EQ(judged(7'000).state, VerdictState::Passed);
    const ExpectationVerdict past = judged(30'000);
    EXPECT_EQ(past.state, VerdictState::NoData);
    EXPECT_EQ(past.reason, "解码结果超过 20000 个节点,之后的值未读");
}

TEST(PlanJudge, DecodedValuesByPath) {
    // Dots separate the steps of a path. A number can pick a list element, as in sensors.0.id, and
    // a key that contains a dot is put in quotes, which here must be escaped once for YAML and
    // again for C++.
    Judge judge("      decode: {errors: 0}\n"
                "      values:\n"
                "        - {path: temperature, range: [-40, 85], max_step: 5}\n"
                "        - {path: status, one_of: [ok, idle]}\n"
                "        - {path: sensors.0.id, equals: 7}\n"
                "        - {path: \"pm.\\\"2.5\\\"\", range: [0, 50]}\n"
                "        - {path: missing, equals: 1}\n");
    EXPECT_EQ(judge.verdict("values.temperature").reason, "等待解码结果");
    judge.add({.time = 0, .counter = 1})
        .decoded(0, R"({"temperature": 20, "status": "ok", "sensors": [{"id": 7}],
                       "pm": {"2.5": 12}})");
    EXPECT_EQ(judge.verdict("values.temperature").state, VerdictState::Passed);
    EXPECT_EQ(judge.verdict("values.status").state, VerdictState::Passed);
    EXPECT_EQ(judge.verdict("values.sensors.0.id").state, VerdictState::Passed);
    EXPECT_EQ(judge.verdict("values.pm.\"2.5\"").state, VerdictState::Passed);
    // The payload was decoded but has no such key: that is NoData with the path named, not a
    // failed comparison.
    const ExpectationVerdict missing = judge.verdict("values.missing");
    EXPECT_EQ(missing.state, VerdictState::NoData);
    EXPECT_EQ(missing.reason, "没有 missing");

    // 26 is in range but 6 above the 20 before it, more than max_step 5. Here sensors is an object
    // without a key 0, and the pass earned by the first frame stands.
    judge.add({.time = 60, .counter = 2})
        .decoded(60, R"({"temperature": 26, "status": "busy", "sensors": {"id": 7}})");
    judge.add({.time = 120, .counter = 3}).decoded(120, R"({"temperature": "warm"})");
    // Has an error and no data: it fails decode but adds no third piece of evidence to
    // temperature.
    judge.add({.time = 180, .counter = 4}).decoded(180, "", {"bad payload"});
    const ExpectationVerdict temperature = judge.verdict("values.temperature");
    EXPECT_EQ(temperature.state, VerdictState::Failed);
    ASSERT_EQ(temperature.evidence.size(), 2u);
    EXPECT_EQ(temperature.evidence[0].note, "跳变 6(20 → 26)");
    EXPECT_EQ(temperature.evidence[1].note, "值 “warm” 不是数字");
    EXPECT_EQ(judge.verdict("values.status").evidence[0].note, "值 “busy”");
    EXPECT_EQ(judge.verdict("values.sensors.0.id").state, VerdictState::Passed)
        << "a number names an object's key too";
    EXPECT_EQ(judge.verdict("decode").state, VerdictState::Failed);
    EXPECT_EQ(judge.verdict("decode").evidence[0].note, "错误:bad payload");
}

// A plan's downlink: judged on the device's uplinks after it went out, against a count or a
// time; a recording, which sends nothing, gives no data rather than a failure.
TEST(PlanJudge, ADownlinksAnswerIsLookedForAfterItWentOut) {
    const std::string expect = "      downlinks:\n"
                               "        - send: {data: {report_interval: 300}}\n"
                               "          expect: {path: report_interval, equals: 300}\n"
                               "          within: 60s\n";
    Judge recording(expect);
    // The wanted value is there, but no downlink has been reported to the judge, so it is not
    // taken for an answer.
    recording.add({.time = 0, .counter = 1}).decoded(0, R"({"report_interval": 300})");
    EXPECT_EQ(recording.verdict("downlinks.0").state, VerdictState::Pending);
    EXPECT_EQ(recording.finish(10).verdict("downlinks.0").state, VerdictState::NoData);

    Judge unsent(expect);
    unsent.add({.time = 0, .counter = 1});
    // The false flag marks a downlink that did not go out. The check fails at once, without
    // waiting for the time limit, and repeats the text given here.
    unsent.judge().addDownlink("00000000000000d1", {0, false, 1, at(0), "", 0, "请先连接服务器"});
    EXPECT_EQ(unsent.verdict("downlinks.0").state, VerdictState::Failed);
    EXPECT_EQ(unsent.verdict("downlinks.0").measured, "下行未能发送:请先连接服务器");

    Judge answered(expect);
    answered.add({.time = 0, .counter = 1}).decoded(0, R"({"report_interval": 300})");
    answered.judge().addDownlink("00000000000000d1", {0, true, 1, at(5), "01012c", 10, ""});
    answered.add({.time = 20, .counter = 2}).decoded(20, R"({"report_interval": 600})");
    EXPECT_EQ(answered.verdict("downlinks.0").state, VerdictState::Pending)
        << "the value before the downlink does not count, nor a wrong one";
    // 35 s after the downlink at 5, so inside the 60 s. The 600 in between neither failed the
    // check nor ended the wait.
    answered.add({.time = 40, .counter = 3}).decoded(40, R"({"report_interval": 300})");
    const ExpectationVerdict passed = answered.verdict("downlinks.0");
    EXPECT_EQ(passed.state, VerdictState::Passed);
    // Two counts of the same frame: second since the downlink, third in the run.
    EXPECT_EQ(passed.measured,
              "已发送 01012c(端口 10);发送后第 2 帧(第 3 帧):report_interval = 300");

    Judge late(expect);
    late.add({.time = 0, .counter = 1});
    late.judge().addDownlink("00000000000000d1", {0, true, 1, at(0), "01012c", 10, ""});
    // Sent at 0, the answer is due by 60. At 64 the judge still waits, at 70 it has given up; the
    // test leaves the exact length of the grace between them open.
    late.judge().advanceTo(at(64));
    EXPECT_EQ(late.verdict("downlinks.0").state, VerdictState::Pending) << "decodes come late";
    late.judge().advanceTo(at(70));
    EXPECT_EQ(late.verdict("downlinks.0").state, VerdictState::Failed);
}

TEST(PlanJudge, ADeviceNeverHeardFailsEveryCheckAtTheEnd) {
    // One entry with two EUIs gives both devices the same expectations, and just d1 sends.
    Judge judge("      interval: {nominal: 60s}\n      ports: [1]\n",
                "[\"00000000000000d1\", \"00000000000000d2\"]");
    judge.add({.time = 0, .counter = 1, .port = 1}).add({.time = 60, .counter = 2, .port = 1});
    // While the run lasts a silent device may still be heard, so nothing is failed until finish().
    EXPECT_EQ(judge.verdict("ports", "00000000000000d2").state, VerdictState::Pending);
    judge.finish(100);
    EXPECT_EQ(judge.verdict("interval", "00000000000000d1").state, VerdictState::Passed);
    for (const char* key : {"interval", "ports"}) {
        const ExpectationVerdict verdict = judge.verdict(key, "00000000000000d2");
        EXPECT_EQ(verdict.state, VerdictState::Failed) << key;
        EXPECT_EQ(verdict.reason, "未收到") << key;
    }
    EXPECT_FALSE(judge.judge().verdicts().passed());
}

TEST(PlanJudge, EveryDeviceHeardGetsItsOwnVerdictsAndUnchangedOnesAreShared) {
    // The star names no device in advance: one appears in the verdicts once it has been heard.
    Judge judge("      ports: [2]\n", "\"*\"");
    judge.add({.time = 0, .counter = 1, .device = "000000000000000a"});
    judge.add({.time = 0, .counter = 1, .port = 9, .device = "000000000000000b"});
    const PlanVerdicts first = judge.judge().verdicts();
    ASSERT_EQ(first.devices.size(), 2u);
    EXPECT_EQ(first.devices[0]->overall(), VerdictState::Passed);
    EXPECT_EQ(first.devices[1]->overall(), VerdictState::Failed);
    EXPECT_EQ(summaryText(first.counts()), "测试:通过 1 · 失败 1 · 进行中 0");
    judge.add({.time = 60, .counter = 2, .device = "000000000000000b"});
    const PlanVerdicts second = judge.judge().verdicts();
    // Compares pointers: a device without new frames is handed out as the same object in both
    // results, while b gets a new one although it stays failed.
    EXPECT_EQ(second.devices[0], first.devices[0]) << "A did not change";
    EXPECT_NE(second.devices[1], first.devices[1]);

    // The judge's running tally is what counting every expectation again gives, as verdicts
    // change, devices come, the run ends and starts again.
    const auto counted = [](PlanVerdicts verdicts) {
        EXPECT_TRUE(verdicts.tally);
        const PlanVerdicts::Counts tally = verdicts.counts();
        verdicts.tally.reset();
        EXPECT_TRUE(tally == verdicts.counts()) << summaryText(tally);
        return summaryText(tally);
    };
    EXPECT_EQ(counted(second), "测试:通过 1 · 失败 1 · 进行中 0");
    judge.add({.time = 120, .counter = 2, .device = "000000000000000c"});
    EXPECT_EQ(counted(judge.judge().verdicts()), "测试:通过 2 · 失败 1 · 进行中 0");
    judge.finish(180);
    EXPECT_EQ(counted(judge.judge().verdicts()), "测试:通过 2 · 失败 1 · 进行中 0");
    // Starts over without devices: b and c are gone from the counts, and a, now heard on port 9,
    // gains nothing from its earlier pass.
    judge.judge().restart(at(200));
    judge.add({.time = 200, .counter = 1, .port = 9, .device = "000000000000000a"});
    EXPECT_EQ(counted(judge.judge().verdicts()), "测试:通过 0 · 失败 1 · 进行中 0");
}

TEST(PlanJudge, AFrameOlderThanTheStartMovesTheStartBack) {
    Judge judge("      silence: {max: 100s}\n");
    judge.judge().restart(at(10'000));
    // Earlier than the start at 10,000, so the run now begins at 50. By the end at 120 the silence
    // has lasted 70 s, within the 100 allowed.
    judge.add({.time = 50, .counter = 1});
    EXPECT_EQ(judge.judge().verdicts().start, at(50));
    judge.finish(120);
    EXPECT_EQ(judge.verdict("silence").state, VerdictState::Passed);
}

} // namespace
} // namespace ambrel
