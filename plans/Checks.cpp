/*
 * Judges one device's frames, decodes and downlinks against a plan's expectations and words the
 * outcome as verdicts. makeChecks builds the Check objects for the expectations that are set,
 * inside an arena. Events are then pushed in through frame, decoded, downlink, time and finish,
 * which update running figures and add offending cases to an Evidence. From those figures state
 * derives passed, failed, pending or no data, and verdict adds texts and numbers; both are const
 * and can be asked for mid-run. Many checks keep a reference to their expectation, so the plan has
 * to outlive them.
 */
#include "plans/Checks.h"

#include "json/JsonTree.h"
#include "messages/DecodedPayload.h"
#include "plans/PlanJudge.h"
#include "plans/Quantity.h"
#include "plans/ValuePath.h"
#include "stats/LinkStatistics.h"
#include "stats/RadioUsage.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cmath>
#include <map>
#include <utility>

namespace ambrel {

namespace {

// LossCheck compares it with received plus lost frames, ChannelCheck with received ones. With 3
// frames received, a single lost one already reads as 25 %. The threshold holds back mid-run
// verdicts and no longer applies once the run has finished.
constexpr double kMinJudgedShareFrames = 10; // a share of fewer frames says little

// One decimal below 10 s, none from there on: 7.4 stays 7.4 s, while 20.3 reads 20 s.
std::string secondsText(double seconds) {
    return numberText(seconds, seconds < 10 ? 1 : 0) + " s";
}

// Equal bounds print as one number, which is how an exact size in a plan, or a series with a
// single value, shows up.
std::string rangeText(const NumberRange& range, int decimals = 2) {
    if (range.low == range.high) {
        return numberText(range.low, decimals);
    }
    return numberText(range.low, decimals) + "–" + numberText(range.high, decimals);
}

std::string percentText(double share) {
    return numberText(share * 100, 2) + "%";
}

// The separator goes in front of a part once there is text before it, so none trails at the end
// and an empty list gives an empty string.
std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string text;
    for (const std::string& part : parts) {
        text += (text.empty() ? "" : std::string(separator)) + part;
    }
    return text;
}

// The state of a check that any failing frame fails and the first frame passes.
VerdictState firstFrameState(const Evidence& evidence, const DeviceCommon& device) {
    // Evidence is looked at first because it can exist before a frame does: SilenceCheck adds some
    // when a device is silent from the start. With neither evidence nor frames the state stays
    // Pending, even at the end of the run, as that is not an input here.
    if (evidence.failed()) {
        return VerdictState::Failed;
    }
    return device.frames > 0 ? VerdictState::Passed : VerdictState::Pending;
}

// Sets the state, and what a pending check waits for.
void setState(ExpectationVerdict& verdict, VerdictState state, std::string_view waitsFor) {
    verdict.state = state;
    // In other states the reason is left as it was, so evidence or an earlier text does the
    // explaining.
    if (state == VerdictState::Pending) {
        verdict.reason = waitsFor;
    }
}

// State, measured value and figures keep their defaults; the calling verdict method sets them
// afterwards.
ExpectationVerdict verdictOf(std::string key, std::string title, std::string expected) {
    ExpectationVerdict verdict;
    verdict.key = std::move(key);
    verdict.title = std::move(title);
    verdict.expected = std::move(expected);
    return verdict;
}

// Minimum and maximum of a series, kept as it grows.
struct Span {
    std::uint64_t count = 0;
    double min = 0;
    double max = 0;

    void add(double value) {
        // The first value sets both ends, because the initial zeros are not measurements: a first
        // gap of 600 gives 600 and 600, not 0 and 600. Both tests need the old count, so it is
        // raised last.
        min = count == 0 ? value : std::min(min, value);
        max = count == 0 ? value : std::max(max, value);
        ++count;
    }
    // With no value added this would print 0, so callers look at count first or, as
    // PayloadSizeCheck does, hold a Span that got a value right after it was made.
    std::string text(int decimals, std::string_view unit) const {
        return rangeText({min, max}, decimals) + std::string(unit);
    }
};

// 上报间隔: every gap between successive frames within nominal ± tolerance.
class IntervalCheck : public Check {
public:
    // The tolerance is turned into absolute bounds once, so nothing here refers to the plan
    // afterwards.
    explicit IntervalCheck(IntervalExpectation expect) : m_allowed(expect.allowed()) {}

    void frame(const FrameStep& step) override {
        // Copies and repeats say nothing about the interval, and a frame without a gap has nothing
        // to be measured from. With 540 to 660 s allowed, a gap of 600 s enters m_gaps alone,
        // while one of 700 s enters it and becomes evidence.
        if (!step.newFrame || !step.gap) {
            return;
        }
        m_gaps.add(*step.gap);
        if (!m_allowed.contains(*step.gap)) {
            m_evidence.add(step.frame,
                           [&] { return std::string("间隔 " + secondsText(*step.gap)); });
        }
    }
    VerdictState state(const DeviceCommon& device, bool finished) const override {
        // One bad gap settles the check, whatever follows. One good gap passes it for the time
        // being, and a later bad one still turns it to Failed.
        if (m_evidence.failed()) {
            return VerdictState::Failed;
        }
        if (m_gaps.count > 0) {
            return VerdictState::Passed;
        }
        // A finished run with frames but no gap is a failure: the device did not show its
        // interval. Without a single frame the state stays Pending.
        return finished && device.frames > 0 ? VerdictState::Failed : VerdictState::Pending;
    }
    ExpectationVerdict verdict(const DeviceCommon& device, bool finished) const override {
        ExpectationVerdict verdict =
            verdictOf("interval", "上报间隔", rangeText(m_allowed, 0) + " s");
        m_evidence.fill(verdict);
        verdict.expectedFigures = {{"gap_min", m_allowed.low, "s"},
                                   {"gap_max", m_allowed.high, "s"}};
        if (m_gaps.count > 0) {
            verdict.measured =
                "间隔 " + m_gaps.text(0, " s") + "(" + std::to_string(m_gaps.count) + " 个)";
            verdict.measuredFigures = {{"gap_min", m_gaps.min, "s"},
                                       {"gap_max", m_gaps.max, "s"},
                                       {"gaps", double(m_gaps.count), ""}};
        }
        verdict.state = state(device, finished);
        if (verdict.state == VerdictState::Pending) {
            verdict.reason = device.frames == 0 ? "等待第 1 帧" : "等待第 2 帧";
        } else if (verdict.state == VerdictState::Failed && !m_evidence.failed()) {
            // Failed without evidence comes from the last line of state, where no gap was found,
            // so that cause is put in words here. A failure by a bad gap is explained by its
            // evidence.
            verdict.reason = "只收到 1 帧,无法得出间隔";
        }
        return verdict;
    }
    void chart(std::vector<DeviceSeries>& series) const override {
        // Sets the limits of a series that is already there, so the caller must put it in before
        // calling. RadioCheck does the same with index 1. The other chart methods here append,
        // which leaves these two positions as they are.
        series[0].limits = {m_allowed.low, m_allowed.high};
    }

private:
    NumberRange m_allowed;
    Span m_gaps;
    Evidence m_evidence;
};

// 最长静默: no gap longer than the limit, counted from the start of the run, and judged while
// no frame comes.
class SilenceCheck : public Check {
public:
    explicit SilenceCheck(SilenceExpectation expect) : m_max(double(expect.max.count())) {}

    void frame(const FrameStep& step) override {
        if (!step.newFrame) {
            return;
        }
        // Without a predecessor the silence is measured from the start of the run: a first frame
        // after 900 s breaks a limit of 600 s.
        const double gap =
            step.gap ? *step.gap
                     : std::chrono::duration<double>(step.frame.time - step.start).count();
        m_longest = std::max(m_longest, gap);
        // A set flag means that time has already added evidence for this same silence, so it is
        // not counted twice. The longest silence is still raised above, as it went on after time
        // looked at it. The frame ends the silence, hence the flag is cleared below.
        if (gap > m_max && !m_flagged) {
            m_evidence.add(step.frame,
                           [&] { return std::string("静默 " + secondsText(gap) + " 后收到"); });
        }
        m_flagged = false;
    }
    std::optional<WallSeconds> deadline(WallSeconds start,
                                        const DeviceCommon& device) const override {
        // A silence already found too long needs no further wake-up; the next new frame clears the
        // flag and so brings the deadline back.
        if (m_flagged) {
            return std::nullopt;
        }
        const WallSeconds since = device.frames > 0 ? device.last : start;
        // The limit was made from a whole count of seconds, so the cast loses nothing.
        return since + std::chrono::seconds(static_cast<std::int64_t>(m_max));
    }
    bool time(WallSeconds now, WallSeconds start, const DeviceCommon& device) override {
        const WallSeconds since = device.frames > 0 ? device.last : start;
        const double silent = std::chrono::duration<double>(now - since).count();
        // Silence equal to the limit is still allowed: with 600 s, a call at 600 returns false and
        // one at 601 goes on. The flag makes the method return true once per silence, however
        // often it is called.
        if (silent <= m_max || m_flagged) {
            return false;
        }
        m_flagged = true;
        m_longest = std::max(m_longest, silent);
        const std::string note = device.frames > 0
                                     ? "此帧之后 " + secondsText(silent) + " 未收到"
                                     : "开始后 " + secondsText(silent) + " 未收到任何帧";
        // The evidence points at the last frame before the silence, or at index 0 when there was
        // none. It carries the current time, as no frame marks the moment.
        m_evidence.add(device.frames > 0 ? device.lastIndex : 0, now,
                       [&] { return std::string(note); });
        return true;
    }
    void finish(WallSeconds end, WallSeconds start, const DeviceCommon& device) override {
        // The silence running at the end has to be judged too, or a device that stopped sending
        // after the last call of time would pass. If it was flagged before, nothing is added.
        time(end, start, device);
    }
    VerdictState state(const DeviceCommon& device, bool) const override {
        return firstFrameState(m_evidence, device);
    }
    ExpectationVerdict verdict(const DeviceCommon& device, bool finished) const override {
        ExpectationVerdict verdict = verdictOf("silence", "最长静默", "≤ " + secondsText(m_max));
        m_evidence.fill(verdict);
        verdict.expectedFigures = {{"silence_max", m_max, "s"}};
        // The flag covers a device that sent nothing: m_longest was then set by time. Before a
        // frame or a flag it is still its initial 0 and is not shown.
        if (device.frames > 0 || m_flagged) {
            verdict.measured = "最长 " + secondsText(m_longest);
            verdict.measuredFigures = {{"silence_max", m_longest, "s"}};
        }
        setState(verdict, state(device, finished), "等待第 1 帧");
        return verdict;
    }

private:
    double m_max;
    double m_longest = 0;
    bool m_flagged = false; // the silence under way has been found too long
    Evidence m_evidence;
};

// 帧计数: the counter's gaps, resets and repeats.
class CounterCheck : public Check {
public:
    explicit CounterCheck(const CounterExpectation& expect) : m_expect(expect) {}

    void frame(const FrameStep& step) override {
        // A repeat is counted, judged and left, as it opens no gap and is no reset. With
        // duplicates at 1, the first repeat is tolerated and the second becomes evidence. Without
        // a limit in the plan the count still runs for the measured text.
        if (step.repeat) {
            ++m_repeats;
            if (m_expect.duplicates && m_repeats > *m_expect.duplicates) {
                m_evidence.add(step.frame, [&] {
                    return std::string("计数 " + std::to_string(step.frame.counter) + " 重复");
                });
            }
            return;
        }
        if (!step.newFrame) {
            return;
        }
        // The gap is the number of frames missing before this one, so consecutive counters give 0
        // and a limit of 0 asks for a run without loss.
        m_maxGap = std::max<std::uint64_t>(m_maxGap, step.lostBefore);
        if (m_expect.maxGap && step.lostBefore > *m_expect.maxGap) {
            m_evidence.add(step.frame, [&] {
                return std::string("之前缺 " + std::to_string(step.lostBefore) + " 帧");
            });
        }
        // Judged in addition to the gap. The limit is on the total of the run, so once it is
        // exceeded, further resets add evidence as well.
        if (step.reset) {
            ++m_resets;
            if (m_expect.resets && m_resets > *m_expect.resets) {
                m_evidence.add(step.frame, [&] {
                    return std::string("计数重置为 " + std::to_string(step.frame.counter));
                });
            }
        }
    }
    VerdictState state(const DeviceCommon& device, bool finished) const override {
        if (m_evidence.failed()) {
            return VerdictState::Failed;
        }
        // One frame has no step to judge, so a pass waits for the second or for the end of the
        // run. A single frame passes then, whereas IntervalCheck fails in the same situation.
        const bool judged = device.frames >= 2 || (finished && device.frames > 0);
        return judged ? VerdictState::Passed : VerdictState::Pending;
    }
    ExpectationVerdict verdict(const DeviceCommon& device, bool finished) const override {
        std::vector<std::string> expected;
        if (m_expect.maxGap) {
            expected.push_back("间隙 ≤ " + std::to_string(*m_expect.maxGap));
        }
        if (m_expect.resets) {
            expected.push_back("重置 ≤ " + std::to_string(*m_expect.resets));
        }
        if (m_expect.duplicates) {
            expected.push_back("重复 ≤ " + std::to_string(*m_expect.duplicates));
        }
        ExpectationVerdict verdict = verdictOf("fcnt", "帧计数", joined(expected, ","));
        m_evidence.fill(verdict);
        if (device.frames > 0) {
            verdict.measured = "最大间隙 " + std::to_string(m_maxGap) + ",重置 " +
                               std::to_string(m_resets) + ",重复 " + std::to_string(m_repeats);
        }
        // The waiting text depends on whether a frame has come; setState drops it unless the check
        // is pending.
        setState(verdict, state(device, finished),
                 device.frames == 0 ? "等待第 1 帧" : "等待第 2 帧");
        return verdict;
    }

private:
    const CounterExpectation& m_expect; // the plan's
    std::uint64_t m_maxGap = 0;
    std::uint64_t m_resets = 0;
    std::uint64_t m_repeats = 0;
    Evidence m_evidence;
};

// 丢帧率: lost over expected, a share of the whole run: judged at its end, shown as it stands
// meanwhile.
class LossCheck : public Check {
public:
    explicit LossCheck(LossExpectation expect) : m_maxPercent(expect.maxPercent) {}

    void frame(const FrameStep& step) override {
        // The evidence shows where frames went missing and decides nothing: state goes by the
        // percentage alone, so a Passed verdict can carry evidence.
        if (step.newFrame && step.lostBefore > 0) {
            m_lost += step.lostBefore;
            m_evidence.add(step.frame, [&] {
                return std::string("之前缺 " + std::to_string(step.lostBefore) + " 帧");
            });
        }
    }
    VerdictState state(const DeviceCommon& device, bool finished) const override {
        // Mid-run, too few expected frames give no verdict. After that the state follows the share
        // and can change back: with a limit of 5 %, 9 received and 1 lost is 10 % and fails, while
        // 29 received and 1 lost is 3.33 % and passes.
        if (device.frames == 0 || (!finished && expectedFrames(device) < kMinJudgedShareFrames)) {
            return VerdictState::Pending;
        }
        return percent(device) <= m_maxPercent ? VerdictState::Passed : VerdictState::Failed;
    }
    ExpectationVerdict verdict(const DeviceCommon& device, bool finished) const override {
        ExpectationVerdict verdict =
            verdictOf("loss", "丢帧率", "≤ " + numberText(m_maxPercent, 2) + "%");
        m_evidence.fill(verdict);
        verdict.expectedFigures = {{"loss", m_maxPercent, "%"}};
        if (device.frames > 0) {
            verdict.measured = numberText(percent(device), 2) + "%(缺 " + std::to_string(m_lost) +
                               " / 应收 " + numberText(expectedFrames(device), 0) + ")";
            verdict.measuredFigures = {{"loss", percent(device), "%"},
                                       {"lost", double(m_lost), ""},
                                       {"expected_frames", expectedFrames(device), ""}};
        }
        verdict.state = state(device, finished);
        if (verdict.state == VerdictState::Pending) {
            verdict.reason = device.frames == 0 ? "等待第 1 帧" : "运行结束时判定";
        } else if (!finished) {
            // A Passed or Failed given mid-run is marked as provisional, since later frames can
            // move the share over the limit or back.
            verdict.reason = "按目前的帧数;运行结束时判定";
        }
        return verdict;
    }

private:
    // The sum of what came and what was found missing between frames: 98 received and 2 lost make
    // 100, and a loss of 2 %. Silence after the last frame adds nothing to it.
    double expectedFrames(const DeviceCommon& device) const {
        return static_cast<double>(device.frames + m_lost);
    }
    double percent(const DeviceCommon& device) const {
        const double expected = expectedFrames(device);
        // The guard covers a device without frames, where there is nothing to divide by.
        return expected > 0 ? 100.0 * static_cast<double>(m_lost) / expected : 0;
    }
    double m_maxPercent;
    std::uint64_t m_lost = 0;
    Evidence m_evidence;
};

// 端口: every frame on one of the ports listed.
class PortsCheck : public Check {
public:
    explicit PortsCheck(const std::vector<int>& ports) {
        for (const int port : ports) {
            // bitset::set throws std::out_of_range above 255, so the ports have to be within 0 to
            // 255 here. A negative one turns into a huge position in the cast and throws as well.
            m_allowed.set(static_cast<std::size_t>(port));
        }
    }
    void frame(const FrameStep& step) override {
        if (!step.newFrame) {
            return;
        }
        // Recorded before it is judged, so the measured text lists the ports outside the plan too.
        m_seen.set(step.frame.port);
        if (!m_allowed.test(step.frame.port)) {
            m_evidence.add(step.frame,
                           [&] { return std::string("端口 " + std::to_string(step.frame.port)); });
        }
    }
    VerdictState state(const DeviceCommon& device, bool) const override {
        return firstFrameState(m_evidence, device);
    }
    ExpectationVerdict verdict(const DeviceCommon& device, bool finished) const override {
        ExpectationVerdict verdict = verdictOf("ports", "端口", portsText(m_allowed));
        m_evidence.fill(verdict);
        verdict.measured = portsText(m_seen);
        setState(verdict, state(device, finished), "等待第 1 帧");
        return verdict;
    }

private:
    static std::string portsText(const std::bitset<256>& ports) {
        std::vector<std::string> parts;
        // Walking the bits from 0 up gives the ports sorted and without duplicates, in whatever
        // order they were listed or heard: 10, 2, 2 prints as 2, 10.
        for (std::size_t port = 0; port < ports.size(); ++port) {
            if (ports.test(port)) {
                parts.push_back(std::to_string(port));
            }
        }
        return joined(parts, ", ");
    }
    std::bitset<256> m_allowed;
    std::bitset<256> m_seen;
    Evidence m_evidence;
};

// 负载长度: the payload's size per port, a size or a range.
class PayloadSizeCheck : public Check {
public:
    explicit PayloadSizeCheck(const std::map<int, NumberRange>& sizes) : m_sizes(sizes) {}

    void frame(const FrameStep& step) override {
        if (!step.newFrame) {
            return;
        }
        const auto expected = m_sizes.find(step.frame.port);
        // A port that the plan gives no size for is ignored here, neither passed nor failed;
        // PortsCheck is the one that judges ports.
        if (expected == m_sizes.end()) {
            return;
        }
        const double size = step.frame.radio.payloadBytes;
        // The first frame on a port creates its Span, and add gives it a value at once. An entry
        // in m_seen thus means that a listed port was heard, which state and verdict rely on.
        m_seen[step.frame.port].add(size);
        if (!expected->second.contains(size)) {
            m_evidence.add(step.frame, [&] {
                return std::string("端口 " + std::to_string(step.frame.port) + " 长 " +
                                   numberText(size, 0) + " 字节");
            });
        }
    }
    VerdictState state(const DeviceCommon&, bool finished) const override {
        if (m_evidence.failed()) {
            return VerdictState::Failed;
        }
        // Tests m_seen and not the device's frame count, because frames on other ports prove
        // nothing: a device may have sent many and still end as NoData.
        if (!m_seen.empty()) {
            return VerdictState::Passed;
        }
        return finished ? VerdictState::NoData : VerdictState::Pending;
    }
    ExpectationVerdict verdict(const DeviceCommon& device, bool finished) const override {
        std::vector<std::string> expected;
        std::vector<std::string> ports;
        for (const auto& [port, range] : m_sizes) {
            expected.push_back("端口 " + std::to_string(port) + ":" + rangeText(range, 0));
            ports.push_back(std::to_string(port));
        }
        ExpectationVerdict verdict =
            verdictOf("payload_size", "负载长度(字节)", joined(expected, ";"));
        m_evidence.fill(verdict);
        std::vector<std::string> measured;
        for (const auto& [port, span] : m_seen) {
            measured.push_back("端口 " + std::to_string(port) + ":" + span.text(0, ""));
        }
        verdict.measured = joined(measured, ";");
        verdict.state = state(device, finished);
        // The same text serves while waiting and when the run ended without a frame on these
        // ports.
        if (m_seen.empty() && !m_evidence.failed()) {
            verdict.reason = "没有端口 " + joined(ports, "、") + " 的帧";
        }
        return verdict;
    }

private:
    const std::map<int, NumberRange>& m_sizes; // the plan's
    std::map<int, Span> m_seen;
    Evidence m_evidence;
};

// 数据速率: the rates allowed, and the ADR flag.
class DataRateCheck : public Check {
public:
    explicit DataRateCheck(const DataRateExpectation& expect) : m_expect(expect) {}
    void frame(const FrameStep& step) override {
        if (!step.newFrame) {
            return;
        }
        const FrameRadio& radio = step.frame.radio;
        // Counted before it is judged, so a rate outside the plan appears in the measured text.
        // Rate and ADR flag are judged apart, so one frame can add two pieces of evidence.
        countRate(radio);
        if (!m_expect.allowed.empty() && !allowed(radio)) {
            m_evidence.add(step.frame, [&] { return dataRateName(radio); });
        }
        if (m_expect.adr && radio.adr != *m_expect.adr) {
            m_evidence.add(step.frame,
                           [&] { return std::string(radio.adr ? "ADR 开" : "ADR 关"); });
        }
        m_adrFrames += radio.adr ? 1 : 0;
    }
    VerdictState state(const DeviceCommon& device, bool) const override {
        return firstFrameState(m_evidence, device);
    }
    ExpectationVerdict verdict(const DeviceCommon& device, bool finished) const override {
        std::vector<std::string> expected;
        if (!m_expect.allowed.empty()) {
            expected.push_back(joined(m_expect.allowed, ", "));
        }
        if (m_expect.adr) {
            expected.push_back(*m_expect.adr ? "ADR 开" : "ADR 关");
        }
        ExpectationVerdict verdict = verdictOf("datarate", "数据速率", joined(expected, ";"));
        m_evidence.fill(verdict);
        std::vector<std::string> measured;
        for (const auto& [rate, count] : m_rates) {
            // dataRateName takes a FrameRadio, so a blank one is given the two fields it reads. A
            // spreading factor of 0 passes through and prints as the name for transmissions that
            // are not LoRa.
            FrameRadio radio;
            radio.spreadingFactor = static_cast<std::uint8_t>(rate.spreadingFactor);
            radio.bandwidthKhz = static_cast<float>(rate.bandwidthKhz);
            measured.push_back(dataRateName(radio) + " " + std::to_string(count));
        }
        if (device.frames > 0) {
            verdict.measured = joined(measured, " · ") + ";ADR 开 " + std::to_string(m_adrFrames) +
                               " / " + std::to_string(device.frames);
        }
        setState(verdict, state(device, finished), "等待第 1 帧");
        return verdict;
    }

private:
    bool allowed(const FrameRadio& radio) const {
        // Spreading factor 0 stands for a transmission that is not LoRa, as in dataRateName. The
        // plan admits or refuses those as a group, as there is no rate to compare.
        if (radio.spreadingFactor == 0) {
            return m_expect.allowsOther;
        }
        const std::vector<LoRaRate>& rates = m_expect.loraRates;
        // The bandwidth may differ by less than 0.5 kHz, so a rounded value still matches: 125
        // against 125.2 does, 125 against 250 does not.
        return std::any_of(rates.begin(), rates.end(), [&](const LoRaRate& rate) {
            return rate.spreadingFactor == radio.spreadingFactor &&
                   std::abs(rate.bandwidthKhz - radio.bandwidthKhz) < 0.5;
        });
    }
    void countRate(const FrameRadio& radio) {
        for (auto& [known, count] : m_rates) {
            if (known.spreadingFactor == radio.spreadingFactor &&
                known.bandwidthKhz == radio.bandwidthKhz) {
                ++count;
                return;
            }
        }
        // Bounds the list and with it the search above. From the 17th distinct rate on, new ones
        // are left out of the measured text, while allowed still judges their frames.
        if (m_rates.size() < 16) {
            m_rates.emplace_back(radio.rate(), 1);
        }
    }
    const DataRateExpectation& m_expect; // the plan's: it outlives the judge's checks
    std::vector<std::pair<LoRaRate, std::uint64_t>> m_rates; // in the order first seen
    std::uint64_t m_adrFrames = 0;
    Evidence m_evidence;
};

// 信道: every frequency listed used at least once, and none used for more than its share.
class ChannelCheck : public Check {
public:
    explicit ChannelCheck(const ChannelExpectation& expect) : m_expect(expect) {}

    void frame(const FrameStep& step) override {
        if (!step.newFrame) {
            return;
        }
        // Raised before the frequency is looked at, so a frame without a usable one still belongs
        // to the total that shares are taken of.
        ++m_frames;
        const auto key = frequencyKey(step.frame.frequency);
        if (!key) {
            return;
        }
        for (auto& [known, count] : m_counts) {
            if (known == *key) {
                ++count;
                return;
            }
        }
        // Bounds the list and the search above it. Frequencies already in it go on being counted
        // when it is full; a frame on a further one counts in m_frames alone.
        if (m_counts.size() < 64) {
            m_counts.emplace_back(*key, 1);
        }
    }
    VerdictState state(const DeviceCommon& device, bool finished) const override {
        if (device.frames == 0) {
            return VerdictState::Pending;
        }
        // The order of the cases matters. A share over the limit fails as soon as shares are
        // judged. An unused channel is a failure at the end but a wait before it, as a later frame
        // can still use it. A share can also fall again: with a limit of 0.3, 4 of 10 frames on
        // one channel is 0.4 and fails, 4 of 20 is 0.2 and does not.
        if (shareTooLarge(finished)) {
            return VerdictState::Failed;
        }
        if (!allUsed()) {
            return finished ? VerdictState::Failed : VerdictState::Pending;
        }
        // With a share limit set, a pass is held back until there are enough frames to judge
        // shares; without one, using the listed channels is enough.
        return m_expect.maxShare && !shareJudged(finished) ? VerdictState::Pending
                                                           : VerdictState::Passed;
    }
    ExpectationVerdict verdict(const DeviceCommon& device, bool finished) const override {
        std::vector<std::string> expected;
        if (!m_expect.mustUse.empty()) {
            std::vector<std::string> used;
            for (const double mhz : m_expect.mustUse) {
                used.push_back(numberText(mhz, 3));
            }
            expected.push_back("须用 " + joined(used, ", "));
        }
        if (m_expect.maxShare) {
            expected.push_back("单信道 ≤ " + percentText(*m_expect.maxShare));
        }
        ExpectationVerdict verdict = verdictOf("channels", "信道", joined(expected, ";"));
        verdict.measured = measuredText();
        verdict.state = state(device, finished);
        if (device.frames == 0) {
            verdict.reason = "等待第 1 帧";
            return verdict;
        }
        // The reasons are tried in the order of the cases in state, so the text given explains the
        // state shown. This check has no Evidence: its result belongs to the run and not to single
        // frames.
        if (shareTooLarge(finished)) {
            verdict.reason = "单信道占 " + percentText(largestShare());
        } else if (const std::vector<std::string> unused = unusedChannels(); !unused.empty()) {
            verdict.reason = "未使用 " + joined(unused, ", ");
        } else if (verdict.state == VerdictState::Pending) {
            verdict.reason = "运行结束时判定";
        }
        // A Passed or Failed given mid-run may still change when a share is limited, so the reason
        // says when it is settled. After a pass there is no reason before it, hence no separator.
        if (!finished && m_expect.maxShare && verdict.state != VerdictState::Pending) {
            verdict.reason += (verdict.reason.empty() ? "" : ";") + std::string("运行结束时判定");
        }
        return verdict;
    }

private:
    bool shareJudged(bool finished) const {
        return finished || double(m_frames) >= kMinJudgedShareFrames;
    }
    bool shareTooLarge(bool finished) const {
        return m_expect.maxShare && shareJudged(finished) && largestShare() > *m_expect.maxShare;
    }
    bool used(double mhz) const {
        // The plan's frequency goes through the same function as the frames', so whole numbers are
        // compared and not doubles. A key of 868100 prints as 868.1. A frequency without a key
        // counts as not used.
        const auto key = frequencyKey(mhz);
        return key && std::any_of(m_counts.begin(), m_counts.end(),
                                  [&](const auto& c) { return c.first == *key; });
    }
    bool allUsed() const {
        // True for an empty list, so a plan with nothing but a share limit does not wait for
        // channels.
        return std::all_of(m_expect.mustUse.begin(), m_expect.mustUse.end(),
                           [&](double mhz) { return used(mhz); });
    }
    std::vector<std::string> unusedChannels() const {
        std::vector<std::string> unused;
        for (const double mhz : m_expect.mustUse) {
            if (!used(mhz)) {
                unused.push_back(numberText(mhz, 3));
            }
        }
        return unused;
    }
    double largestShare() const {
        std::uint64_t largest = 0;
        for (const auto& [key, count] : m_counts) {
            largest = std::max(largest, count);
        }
        // Before the first frame the share is 0, which exceeds no limit and avoids dividing by
        // zero.
        return m_frames > 0 ? double(largest) / double(m_frames) : 0;
    }
    std::string measuredText() const {
        // A copy is sorted, because m_counts keeps the order first seen. Pairs compare by
        // frequency first, so the text runs from low to high. The division below needs no guard:
        // an entry is made after m_frames was raised.
        std::vector<std::pair<std::int64_t, std::uint64_t>> sorted = m_counts;
        std::sort(sorted.begin(), sorted.end());
        std::vector<std::string> parts;
        for (const auto& [key, count] : sorted) {
            parts.push_back(numberText(double(key) / 1000, 3) + " " +
                            percentText(double(count) / double(m_frames)));
        }
        return joined(parts, " · ");
    }
    const ChannelExpectation& m_expect; // the plan's
    std::uint64_t m_frames = 0;
    std::vector<std::pair<std::int64_t, std::uint64_t>> m_counts; // by kHz
};

// 占空比: the worst sliding hour, and the worst local day's time on air. A run shorter than the
// limit's own span cannot show a device within it: the check fails as soon as the airtime of a
// sliding hour or a day passes its budget, or as soon as the rate over what was observed (at
// least kMinTransmissions) breaks the limit; it passes only once a whole hour (a whole day for
// day_max) has been observed within the limit, and otherwise ends as 无数据 saying so.
class DutyCycleCheck : public Check {
public:
    // The rate over a short stretch swings with single frames, so it can fail a device from the
    // 5th transmission on. The tests of the hour and the day do not wait for this.
    static constexpr std::uint64_t kMinTransmissions = 5;

    DutyCycleCheck(const DutyCycleExpectation& expect, bool charted) : m_expect(expect) {
        // A device that is not charted has no series, and the null pointer is what the later tests
        // go by. The points are percentages, so the limit is turned from a share into one: 0.01
        // becomes 1.
        if (charted) {
            m_series = std::make_unique<DeviceSeries>();
            m_series->title = "占空比 (%)";
            if (m_expect.hourMax) {
                m_series->limits = {*m_expect.hourMax * 100};
            }
        }
    }

    void frame(const FrameStep& step) override {
        // Every transmission counts, a repeated frame too; another gateway's copy does not.
        if (!step.newFrame && !step.repeat) {
            return;
        }
        const std::optional<std::chrono::microseconds> airtime = airtimeOf(step.frame.radio);
        // Such a frame stays out of the sums, the observed time and the chart, so m_transmissions
        // can be lower than the device's frame count. If it stays 0, verdict says what was
        // lacking.
        if (!airtime) {
            ++m_withoutAirtime;
            return;
        }
        // Has to come first, so that the window's duty, the rate and the observed time below
        // include this transmission.
        addTransmission(step.frame.time, *airtime);
        const double duty = m_hour.dutyCycle();
        m_worstHour = std::max(m_worstHour, duty);
        if (m_expect.hourMax && duty > *m_expect.hourMax) {
            m_evidence.add(step.frame,
                           [&] { return std::string("1 小时内 " + percentText(duty)); });
        }
        const std::int64_t day = step.localDay;
        // The first transmission of another local day starts the sum at zero. m_worstDay keeps the
        // highest sum reached, which would otherwise be lost here.
        if (day != m_today) {
            m_today = day;
            m_airtimeToday = {};
        }
        m_airtimeToday += *airtime;
        m_worstDay = std::max(m_worstDay, m_airtimeToday);
        if (m_expect.dayMax && m_airtimeToday > *m_expect.dayMax) {
            m_evidence.add(step.frame, [&] {
                return std::string("当天 " + secondsText(seconds(m_airtimeToday)));
            });
        }
        // Tested besides the hour and the day, so one frame can add up to three pieces of
        // evidence.
        if (rateBreaksLimit()) {
            m_evidence.add(step.frame, [&] { return observedText(); });
        }
        if (m_series) {
            // The rate observed so far, until an hour shows the hour itself.
            const std::optional<double> rate = observedRate();
            // The first transmission has no rate yet, so its point falls back on the window's
            // figure. With a day limit in the plan the change to the hour's figure comes after 24
            // hours, as observedLongEnough decides.
            m_series->add({step.frame.time, 100 * (observedLongEnough() || !rate ? duty : *rate)});
        }
    }
    // Charted when it failed: the rate is what the reader has to see then.
    void chart(std::vector<DeviceSeries>& series) const override {
        if (m_series && m_evidence.failed() && !m_series->points.empty()) {
            // Appends a copy behind the series already there, so the check keeps its own and can
            // be asked again.
            series.push_back(*m_series);
        }
    }
    VerdictState state(const DeviceCommon& device, bool finished) const override {
        // Looked at before the length of the observation, since a budget once exceeded stays
        // exceeded however short the run was.
        if (m_evidence.failed()) {
            return VerdictState::Failed;
        }
        if (m_transmissions > 0 && observedLongEnough()) {
            return VerdictState::Passed;
        }
        return device.frames > 0 && finished ? VerdictState::NoData : VerdictState::Pending;
    }
    ExpectationVerdict verdict(const DeviceCommon& device, bool finished) const override {
        std::vector<std::string> expected;
        if (m_expect.hourMax) {
            expected.push_back("每小时 ≤ " + percentText(*m_expect.hourMax));
        }
        if (m_expect.dayMax) {
            expected.push_back("每天 ≤ " + secondsText(seconds(*m_expect.dayMax)));
        }
        ExpectationVerdict verdict = verdictOf("duty_cycle", "占空比", joined(expected, ";"));
        m_evidence.fill(verdict);
        if (m_expect.hourMax) {
            verdict.expectedFigures.push_back({"hour_max", *m_expect.hourMax * 100, "%"});
        }
        if (m_expect.dayMax) {
            verdict.expectedFigures.push_back({"day_max", seconds(*m_expect.dayMax), "s"});
        }
        if (m_transmissions > 0) {
            verdict.measured = observedText() + ";最忙 1 小时 " + percentText(m_worstHour) +
                               ";最忙一天 " + secondsText(seconds(m_worstDay));
            // airtime leaves out the last transmission, so that airtime over observed gives the
            // rate. The worst hour and the worst day do include it.
            verdict.measuredFigures = {{"observed", double(observed().count()), "s"},
                                       {"airtime", seconds(m_airtimeBeforeLast), "s"},
                                       {"worst_hour", m_worstHour * 100, "%"},
                                       {"worst_day", seconds(m_worstDay), "s"}};
            if (const std::optional<double> rate = observedRate()) {
                verdict.measuredFigures.push_back({"rate", *rate * 100, "%"});
            }
        }
        verdict.state = state(device, finished);
        // A failure is explained by its evidence. The texts below are for the other states: first
        // no frame to work with, then too short an observation.
        if (verdict.state == VerdictState::Failed) {
            return verdict;
        }
        if (m_transmissions == 0) {
            verdict.reason = device.frames > 0 ? "没有可算空中时间的帧(需要 LoRa 数据速率和编码率)"
                                               : "等待第 1 帧";
        } else if (!observedLongEnough()) {
            verdict.reason = std::string(finished ? "观察不足 " : "等待观察满 ") +
                             (needsDay() ? "1 天" : "1 小时") + "(" + observedText() + ")";
        }
        return verdict;
    }

private:
    static double seconds(std::chrono::microseconds time) {
        return std::chrono::duration<double>(time).count();
    }
    // A transmission's airtime enters m_airtimeBeforeLast when the next one comes, so the sum lags
    // one behind, as observedRate needs. Frames of 1.85 s at 0, 5, 10, 15 and 20 s leave 7.4 s in
    // it. m_lastAirtimeSent has to be replaced after that step, or the new airtime would be added
    // in place of the old one.
    void addTransmission(WallSeconds time, std::chrono::microseconds airtime) {
        if (m_transmissions == 0) {
            m_first = time;
        } else {
            m_airtimeBeforeLast += m_lastAirtimeSent;
        }
        m_last = time;
        m_lastAirtimeSent = airtime;
        ++m_transmissions;
        m_hour.add(time, airtime);
    }
    std::chrono::seconds observed() const { return m_last - m_first; }
    bool needsDay() const { return m_expect.dayMax.has_value(); }
    // A day limit asks for 24 hours even when an hour limit is set beside it, so a pass covers
    // both.
    bool observedLongEnough() const {
        return observed() >= (needsDay() ? std::chrono::seconds(std::chrono::hours(24))
                                         : std::chrono::seconds(std::chrono::hours(1)));
    }
    // Time on air per time observed: every transmission but the last over the time from the
    // first to the last, so that one transmission alone makes no rate.
    std::optional<double> observedRate() const {
        // Five transmissions of 1.85 s, 5 s apart, give 7.4 s over 20 s, a rate of 0.37. Times
        // count in whole seconds, so two transmissions in the same second leave nothing to divide
        // by, and times running backwards make no rate either.
        if (m_transmissions < 2 || observed().count() <= 0) {
            return std::nullopt;
        }
        return seconds(m_airtimeBeforeLast) / double(observed().count());
    }
    bool rateBreaksLimit() const {
        const std::optional<double> rate = observedRate();
        if (!rate || m_transmissions < kMinTransmissions) {
            return false;
        }
        // The day's budget is compared with the rate carried over the 86400 seconds of a day: a
        // rate of 0.001 makes 86.4 s and breaks a budget of 30 s well before that much is sent. A
        // limit the plan does not set gives false.
        const bool overHour = m_expect.hourMax && *rate > *m_expect.hourMax;
        const bool overDay = m_expect.dayMax && *rate * 86400 > seconds(*m_expect.dayMax) * 1.0;
        return overHour || overDay;
    }
    // "观察 20 s,空中时间 7.4 s,37%"
    std::string observedText() const {
        const std::optional<double> rate = observedRate();
        // Takes the airtime without the last transmission, so the three numbers in the text agree
        // with each other.
        std::string text = "观察 " + secondsText(double(observed().count())) + ",空中时间 " +
                           secondsText(seconds(m_airtimeBeforeLast));
        if (rate) {
            text += "," + percentText(*rate);
        }
        return text;
    }
    // A device sends frame after frame of the same rate and size: the last one's time on air
    // is kept, not worked out again.
    std::optional<std::chrono::microseconds> airtimeOf(const FrameRadio& radio) {
        // Same means these four fields; a frame differing in its ADR flag or number of receptions
        // reuses the value. If FrameRadio::airtime came to depend on another field, that field
        // would have to be compared here too.
        const bool same = m_lastAirtime && radio.spreadingFactor == m_lastRadio.spreadingFactor &&
                          radio.codingRate == m_lastRadio.codingRate &&
                          radio.bandwidthKhz == m_lastRadio.bandwidthKhz &&
                          radio.payloadBytes == m_lastRadio.payloadBytes;
        if (!same) {
            const auto airtime = radio.airtime();
            // The kept radio and airtime are left alone, so they still belong together and the
            // next ordinary frame can use them.
            if (!airtime) {
                return std::nullopt;
            }
            m_lastRadio = radio;
            m_lastAirtime = airtime->total;
        }
        return m_lastAirtime;
    }
    const DutyCycleExpectation& m_expect; // the plan's
    FrameRadio m_lastRadio;
    std::optional<std::chrono::microseconds> m_lastAirtime;
    AirtimeWindow m_hour;
    WallSeconds m_first{};
    WallSeconds m_last{};
    std::chrono::microseconds m_airtimeBeforeLast{};
    std::chrono::microseconds m_lastAirtimeSent{};
    std::int64_t m_today = 0;
    std::chrono::microseconds m_airtimeToday{};
    std::chrono::microseconds m_worstDay{};
    double m_worstHour = 0;
    std::uint64_t m_transmissions = 0;
    std::uint64_t m_withoutAirtime = 0;
    Evidence m_evidence;
    std::unique_ptr<DeviceSeries> m_series; // when the device is charted
};

// 射频: the first reception's RSSI, the SNR margin above the demodulation floor, and how many
// gateways heard each frame (known once the next frame comes, or the run ends).
class RadioCheck : public Check {
public:
    explicit RadioCheck(const RadioExpectation& expect) : m_expect(expect) {}

    void frame(const FrameStep& step) override {
        const JudgedFrame& frame = step.frame;
        if (step.newFrame) {
            // A new frame closes the one before, so this must run while m_current and
            // m_currentGateways still describe that one.
            judgeGateways();
            m_current = frame;
            m_current.devEui = {}; // the texts go with the call
            m_current.gatewayEui = {};
            // With a reception but no count of them, 1 is the least that must have been there.
            // Copies add theirs later: a first frame with 1 and two copies with 1 each make 3.
            m_currentGateways =
                frame.hasReception ? std::max<std::uint32_t>(1, frame.radio.receptions) : 0;
            m_hasCurrent = true;
            judgeSignal(frame);
        } else if (!step.repeat && m_hasCurrent) {
            m_currentGateways += std::max<std::uint32_t>(1, frame.radio.receptions);
        }
    }
    // The last frame has no successor to close it; without this its gateways would go unjudged.
    void finish(WallSeconds, WallSeconds, const DeviceCommon&) override { judgeGateways(); }

    VerdictState state(const DeviceCommon& device, bool) const override {
        // The first frame gives Passed while its gateways are still being counted; too few of them
        // turn that into Failed at the next new frame or at the end.
        return firstFrameState(m_evidence, device);
    }
    ExpectationVerdict verdict(const DeviceCommon& device, bool finished) const override {
        std::vector<std::string> expected;
        if (m_expect.rssiMin) {
            expected.push_back("RSSI ≥ " + numberText(*m_expect.rssiMin, 1) + " dBm");
        }
        if (m_expect.snrMarginMin) {
            expected.push_back("SNR 余量 ≥ " + numberText(*m_expect.snrMarginMin, 1) + " dB");
        }
        if (m_expect.gatewaysMin) {
            expected.push_back("网关 ≥ " + std::to_string(*m_expect.gatewaysMin));
        }
        ExpectationVerdict verdict = verdictOf("radio", "射频", joined(expected, ";"));
        m_evidence.fill(verdict);
        if (m_expect.rssiMin) {
            verdict.expectedFigures.push_back({"rssi_min", *m_expect.rssiMin, "dBm"});
        }
        if (m_expect.snrMarginMin) {
            verdict.expectedFigures.push_back({"snr_margin_min", *m_expect.snrMarginMin, "dB"});
        }
        if (m_expect.gatewaysMin) {
            verdict.expectedFigures.push_back({"gateways_min", double(*m_expect.gatewaysMin), ""});
        }
        std::vector<std::string> measured;
        if (m_rssi.count > 0) {
            measured.push_back("RSSI " + m_rssi.text(0, " dBm"));
            verdict.measuredFigures.push_back({"rssi_min", m_rssi.min, "dBm"});
            verdict.measuredFigures.push_back({"rssi_max", m_rssi.max, "dBm"});
        }
        if (m_margin.count > 0) {
            measured.push_back("SNR 余量最低 " + numberText(m_margin.min, 1) + " dB");
            verdict.measuredFigures.push_back({"snr_margin_min", m_margin.min, "dB"});
        }
        if (m_gateways.count > 0) {
            measured.push_back("网关 " + m_gateways.text(0, ""));
            verdict.measuredFigures.push_back({"gateways_min", m_gateways.min, ""});
        }
        verdict.measured = joined(measured, ";");
        setState(verdict, state(device, finished), "等待第 1 帧");
        return verdict;
    }
    void chart(std::vector<DeviceSeries>& series) const override {
        if (m_expect.rssiMin) {
            // The limit belongs to the second series, which the caller must have put in before.
            series[1].limits = {*m_expect.rssiMin};
        }
    }

private:
    void judgeSignal(const JudgedFrame& frame) {
        // Without a reception the signal figures are no measurements and would spoil the minimum
        // and maximum.
        if (!frame.hasReception) {
            return;
        }
        m_rssi.add(double(frame.rssi));
        if (m_expect.rssiMin && double(frame.rssi) < *m_expect.rssiMin) {
            m_evidence.add(
                frame, [&] { return std::string("RSSI " + std::to_string(frame.rssi) + " dBm"); });
        }
        if (frame.radio.spreadingFactor != 0) {
            // What the SNR leaves above the floor of its spreading factor: -5 dB at SF7, with a
            // floor of -7.5, leaves 2.5 dB, while at SF12, with a floor of -20, it leaves 15 dB.
            // Spreading factor 0 has no such floor, so those frames are judged by RSSI alone.
            const double margin = frame.snr - snrFloor(frame.radio.spreadingFactor);
            m_margin.add(margin);
            if (m_expect.snrMarginMin && margin < *m_expect.snrMarginMin) {
                m_evidence.add(frame, [&] {
                    return std::string("SNR 余量 " + numberText(margin, 1) + " dB");
                });
            }
        }
    }
    void judgeGateways() {
        if (!m_hasCurrent) {
            return;
        }
        // Cleared at once, so a frame is closed a single time: finish after finish, or finish
        // without a frame, adds nothing.
        m_hasCurrent = false;
        m_gateways.add(m_currentGateways);
        if (m_expect.gatewaysMin && m_currentGateways < *m_expect.gatewaysMin) {
            m_evidence.add(m_current, [&] {
                return std::string(std::to_string(m_currentGateways) + " 个网关收到");
            });
        }
    }
    const RadioExpectation& m_expect; // the plan's
    JudgedFrame m_current;            // its texts are not kept: only its figures are used
    bool m_hasCurrent = false;
    std::uint32_t m_currentGateways = 0;
    Span m_rssi;
    Span m_margin;
    Span m_gateways;
    Evidence m_evidence;
};

// 解码: the codec's errors and warnings.
class DecodeCheck : public Check {
public:
    explicit DecodeCheck(const DecodeExpectation& expect) : m_expect(expect) {}

    void decoded(const DecodeStep& step) override {
        // Counts decodes that had errors and not the errors: three errors in one decode raise the
        // count by 1, and the first of them becomes the note. Evidence starts past the limit, so
        // with 2 allowed the third such decode is the first one listed. Warnings work the same
        // way, and one decode can count in both.
        if (!step.decoded.errors.empty()) {
            ++m_errors;
            if (m_expect.errors && m_errors > *m_expect.errors) {
                m_evidence.add(step.index, step.time,
                               [&] { return std::string("错误:" + step.decoded.errors.front()); });
            }
        }
        if (!step.decoded.warnings.empty()) {
            ++m_warnings;
            if (m_expect.warnings && m_warnings > *m_expect.warnings) {
                m_evidence.add(step.index, step.time, [&] {
                    return std::string("警告:" + step.decoded.warnings.front());
                });
            }
        }
    }
    VerdictState state(const DeviceCommon& device, bool finished) const override {
        if (m_evidence.failed()) {
            return VerdictState::Failed;
        }
        // One decode is enough for a pass so far. A run that ends without any gives NoData,
        // because nothing was decoded that could have shown errors.
        if (device.decoded > 0) {
            return VerdictState::Passed;
        }
        return finished ? VerdictState::NoData : VerdictState::Pending;
    }
    ExpectationVerdict verdict(const DeviceCommon& device, bool finished) const override {
        std::vector<std::string> expected;
        if (m_expect.errors) {
            expected.push_back("出错帧 ≤ " + std::to_string(*m_expect.errors));
        }
        if (m_expect.warnings) {
            expected.push_back("有警告的帧 ≤ " + std::to_string(*m_expect.warnings));
        }
        ExpectationVerdict verdict = verdictOf("decode", "解码", joined(expected, ";"));
        m_evidence.fill(verdict);
        if (device.decoded > 0) {
            verdict.measured = "出错 " + std::to_string(m_errors) + ",有警告 " +
                               std::to_string(m_warnings) + "(解码 " +
                               std::to_string(device.decoded) + " 帧)";
        }
        verdict.state = state(device, finished);
        if (verdict.state == VerdictState::NoData) {
            verdict.reason = "没有解码结果(未给它配置解码器?)";
        } else if (verdict.state == VerdictState::Pending) {
            verdict.reason = "等待解码结果";
        }
        return verdict;
    }

private:
    const DecodeExpectation& m_expect; // the plan's
    std::uint64_t m_errors = 0;
    std::uint64_t m_warnings = 0;
    Evidence m_evidence;
};

// Kinds have to agree, with no conversion: the number 1 equals neither the text “1” nor true.
bool sameScalar(const json::TreeNode& node, const PlanScalar& expected) {
    switch (expected.kind) {
    case PlanScalar::Kind::Number: {
        if (node.kind != json::Kind::Number) {
            return false;
        }
        // Compared after parsing, so 25 and 25.0 are equal though written differently. There is no
        // tolerance. A text that does not parse is unequal.
        const auto value = parseNumber(node.text);
        return value && *value == expected.number;
    }
    case PlanScalar::Kind::Bool:
        return node.kind == json::Kind::Bool && node.text == expected.text;
    case PlanScalar::Kind::Null:
        return node.kind == json::Kind::Null;
    case PlanScalar::Kind::Text:
        // A cut text holds part of the value, so it is not taken as equal even when that part
        // matches.
        return node.kind == json::Kind::String && !node.cut && node.text == expected.text;
    }
    return false;
}

std::string scalarText(const PlanScalar& scalar) {
    // The quotes tell the text “1” from the number 1 in a message; nodeText does the same for
    // measured values.
    return scalar.kind == PlanScalar::Kind::Text ? "“" + scalar.text + "”" : scalar.text;
}

std::string nodeText(const json::TreeNode& node) {
    return node.kind == json::Kind::String ? "“" + node.text + "”" : node.text;
}

bool containerCut(const json::TreeNode& node) {
    if (node.kind != json::Kind::Object && node.kind != json::Kind::Array) {
        return false;
    }
    // Looks down the whole tree, because a cut can sit deep below containers that are complete
    // themselves. Scalars are left out: a cut text lacks characters, not values that a path could
    // lead to.
    return node.cut || std::any_of(node.children.begin(), node.children.end(),
                                   [](const json::TreeNode& child) { return containerCut(child); });
}

// 解码值 <path>: a decoded value within a range, without jumps, one of a set, or equal to one.
class ValueCheck : public Check {
public:
    ValueCheck(const ValueExpectation& expect, bool charted) : m_expect(expect) {
        // As in DutyCycleCheck, the null pointer stands for a device that is not charted. Without
        // a range the series gets no limits.
        if (charted) {
            m_series = std::make_unique<DeviceSeries>();
            m_series->title = m_expect.path;
            if (m_expect.range) {
                m_series->limits = {m_expect.range->low, m_expect.range->high};
            }
        }
    }

    void decoded(const DecodeStep& step) override {
        if (step.tree == nullptr) {
            return; // the codec failed: the decode check counts it
        }
        const auto found = findValue(*step.tree, m_expect.steps);
        if (!found) {
            // A missing value is no evidence. It is counted with its latest reason, which verdict
            // uses when the state is NoData.
            ++m_missing;
            // A value past the parse's node budget is missing from the tree, not from the data.
            m_missingReason =
                containerCut(*step.tree)
                    ? "解码结果超过 " + std::to_string(kValueTreeNodes) + " 个节点,之后的值未读"
                    : found.error().message;
            return;
        }
        ++m_found;
        // The node lies in the tree that came with the step, so whatever is kept from it is
        // copied, as a number or a text, during this call.
        judge(**found, step);
    }
    VerdictState state(const DeviceCommon&, bool finished) const override {
        if (m_evidence.failed()) {
            return VerdictState::Failed;
        }
        if (m_found > 0) {
            return VerdictState::Passed;
        }
        // A missing value gives NoData at once, mid-run too; the first decode that has the value
        // turns this into Passed or Failed.
        return m_missing > 0 || finished ? VerdictState::NoData : VerdictState::Pending;
    }
    ExpectationVerdict verdict(const DeviceCommon& device, bool finished) const override {
        ExpectationVerdict verdict =
            verdictOf("values." + m_expect.path, "解码值 " + m_expect.path, expectedText());
        m_evidence.fill(verdict);
        std::vector<std::string> measured;
        // judgeNumber is what fills this Span, so minimum and maximum appear for plans with a
        // range or a step limit; for others the number of values has to do.
        if (m_numbers.count > 0) {
            measured.push_back(m_numbers.text(2, ""));
        }
        if (m_expect.maxStep && m_steps.count > 0) {
            measured.push_back("最大跳变 " + numberText(m_steps.max, 2));
        }
        if (m_found > 0) {
            measured.push_back(std::to_string(m_found) + " 个值");
        }
        if (m_missing > 0) {
            measured.push_back(std::to_string(m_missing) + " 帧没有此值");
        }
        verdict.measured = joined(measured, ";");
        verdict.state = state(device, finished);
        if (verdict.state == VerdictState::NoData) {
            // First the latest lookup's own reason, then decodes that came without a tree to look
            // in, then no decode at all.
            verdict.reason = m_missing > 0        ? m_missingReason
                             : device.decoded > 0 ? "解码结果中没有此值"
                                                  : "没有解码结果";
        } else if (verdict.state == VerdictState::Pending) {
            verdict.reason = "等待解码结果";
        }
        return verdict;
    }
    void chart(std::vector<DeviceSeries>& series) const override {
        // Charted whatever the state, unlike the duty cycle, as soon as there is a point.
        if (m_series && !m_series->points.empty()) {
            series.push_back(*m_series);
        }
    }

private:
    std::string expectedText() const {
        std::vector<std::string> parts;
        if (m_expect.range) {
            parts.push_back(rangeText(*m_expect.range));
        }
        if (m_expect.maxStep) {
            parts.push_back("跳变 ≤ " + numberText(*m_expect.maxStep));
        }
        if (!m_expect.oneOf.empty()) {
            std::vector<std::string> options;
            for (const PlanScalar& option : m_expect.oneOf) {
                options.push_back(scalarText(option));
            }
            parts.push_back("属于 " + joined(options, ", "));
        }
        if (m_expect.equals) {
            parts.push_back("= " + scalarText(*m_expect.equals));
        }
        return joined(parts, ";");
    }
    void judge(const json::TreeNode& node, const DecodeStep& step) {
        // The conditions are judged independently, so one value can add several pieces of
        // evidence. A range or a step limit asks for a number, which the others do not.
        if (m_expect.range || m_expect.maxStep) {
            judgeNumber(node, step);
        }
        if (!m_expect.oneOf.empty() &&
            std::none_of(m_expect.oneOf.begin(), m_expect.oneOf.end(),
                         [&](const PlanScalar& option) { return sameScalar(node, option); })) {
            m_evidence.add(step.index, step.time,
                           [&] { return std::string("值 " + nodeText(node)); });
        }
        if (m_expect.equals && !sameScalar(node, *m_expect.equals)) {
            m_evidence.add(step.index, step.time,
                           [&] { return std::string("值 " + nodeText(node)); });
        }
    }
    void judgeNumber(const json::TreeNode& node, const DecodeStep& step) {
        // A node of another kind becomes an error without being parsed, so the text “25” is not
        // taken for 25. Both failures end in the same note.
        const auto value =
            node.kind == json::Kind::Number ? parseNumber(node.text) : Result<double>(Error{""});
        if (!value) {
            m_evidence.add(step.index, step.time,
                           [&] { return std::string("值 " + nodeText(node) + " 不是数字"); });
            return;
        }
        m_numbers.add(*value);
        if (m_series) {
            m_series->add({step.time, *value});
        }
        if (m_expect.range && !m_expect.range->contains(*value)) {
            m_evidence.add(step.index, step.time,
                           [&] { return std::string("值 " + numberText(*value)); });
        }
        // Jumps run between successive numbers, whatever came between them: 20, a decode without
        // the value, then 26 is a jump of 6. The first number has none.
        if (m_last) {
            const double jump = std::abs(*value - *m_last);
            m_steps.add(jump);
            if (m_expect.maxStep && jump > *m_expect.maxStep) {
                m_evidence.add(step.index, step.time, [&] {
                    return std::string("跳变 " + numberText(jump) + "(" + numberText(*m_last) +
                                       " → " + numberText(*value) + ")");
                });
            }
        }
        // Set last, because the note above prints the old value. It is also set after a broken
        // limit, so an outlier shows twice: 20, 90, 21 gives jumps of 70 and 69.
        m_last = *value;
    }

    const ValueExpectation& m_expect;       // the plan's
    std::unique_ptr<DeviceSeries> m_series; // for the first devices only: the report charts those
    Span m_numbers;
    Span m_steps;
    std::optional<double> m_last;
    std::uint64_t m_found = 0;
    std::uint64_t m_missing = 0;
    std::string m_missingReason;
    Evidence m_evidence;
};

// A downlink sent to the device and the answer its later uplinks must carry.
class RoundTripCheck : public Check {
public:
    // The number is the expectation's position in the plan's downlinks, counted from 0 by
    // makeChecks.
    RoundTripCheck(const DownlinkExpectation& expect, std::size_t number)
        : m_expect(expect), m_number(number) {}

    void downlink(const DownlinkOutcome& outcome) override {
        // A device can have several downlinks, so outcomes are matched by number. The first one
        // with this number stands, and later ones are ignored.
        if (outcome.number == m_number && !m_outcome) {
            m_outcome = outcome;
        }
    }
    void decoded(const DecodeStep& step) override {
        // An uplink is examined while the question is open: the downlink went out, no answer was
        // seen, and neither the time nor the uplinks allowed are used up. Frames up to afterIndex
        // came before the downlink and cannot answer it, even if their decode arrives later.
        const bool allCame = m_expect.withinUplinks && m_answers >= *m_expect.withinUplinks;
        if (!m_outcome || !m_outcome->sent || m_seen || m_late || allCame ||
            step.index <= m_outcome->afterIndex) {
            return;
        }
        // Measured by the step's own time, so the grace that time adds is not needed. An uplink
        // past the limit ends the wait and is not counted among the answers.
        if (m_expect.within && step.time > m_outcome->time + *m_expect.within) {
            m_late = true;
            return;
        }
        // A failed decode or one without the value uses up one of the uplinks allowed as well; its
        // error message is then shown as the value.
        ++m_answers;
        const auto found = step.tree ? findValue(*step.tree, m_expect.expect.steps)
                                     : Result<const json::TreeNode*>(Error{"解码失败"});
        const std::string value = found ? nodeText(**found) : found.error().message;
        if (found && matches(**found)) {
            m_seen = "发送后第 " + std::to_string(m_answers) + " 帧(第 " +
                     std::to_string(step.index) + " 帧):" + m_expect.expect.path + " = " + value;
            return;
        }
        // A wrong answer is listed but fails nothing by itself, as a right one can still follow
        // within the limits.
        m_evidence.add(step.index, step.time, [&] { return m_expect.expect.path + ":" + value; });
    }
    std::optional<WallSeconds> deadline(WallSeconds, const DeviceCommon&) const override {
        // There is nothing to wait for before the downlink went out, after the question is
        // settled, or without a time limit. Otherwise the grace is included: sent at 100 s with 60
        // s allowed gives 165 s.
        if (!m_outcome || !m_outcome->sent || m_seen || m_late || !m_expect.within) {
            return std::nullopt;
        }
        return m_outcome->time + *m_expect.within + kDecodeGrace;
    }
    bool time(WallSeconds now, WallSeconds, const DeviceCommon&) override {
        // Has to be strictly past the deadline. It is true in the one call that sets m_late, since
        // later calls find it set.
        const bool late = m_outcome && m_outcome->sent && !m_seen && !m_late && m_expect.within &&
                          now > m_outcome->time + *m_expect.within + kDecodeGrace;
        m_late = m_late || late;
        return late;
    }
    VerdictState state(const DeviceCommon&, bool finished) const override {
        // A run that ended without an outcome did not test the device and gives NoData, while an
        // attempt to send that failed is Failed.
        if (!m_outcome) {
            return finished ? VerdictState::NoData : VerdictState::Pending;
        }
        if (!m_outcome->sent) {
            return VerdictState::Failed;
        }
        // Has to come before answerMissed: a right answer in the last uplink allowed brings
        // m_answers to the limit and would otherwise count as missed.
        if (m_seen) {
            return VerdictState::Passed;
        }
        return answerMissed(finished) ? VerdictState::Failed : VerdictState::Pending;
    }
    ExpectationVerdict verdict(const DeviceCommon& device, bool finished) const override {
        ExpectationVerdict verdict = verdictOf("downlinks." + std::to_string(m_number),
                                               "下行往返 " + m_expect.expect.path, expectedText());
        m_evidence.fill(verdict);
        verdict.state = state(device, finished);
        if (!m_outcome) {
            verdict.reason = finished ? "下行没有发出(记录中的运行不发送下行,或终端的帧不够)"
                                      : "等待终端的第 " + std::to_string(m_expect.afterUplinks) +
                                            " 帧后发送下行";
            return verdict;
        }
        if (!m_outcome->sent) {
            verdict.measured = "下行未能发送:" + m_outcome->reason;
            return verdict;
        }
        const std::string sent =
            "已发送 " + m_outcome->bytesHex + "(端口 " + std::to_string(m_outcome->port) + ")";
        if (m_seen) {
            verdict.measured = sent + ";" + *m_seen;
            return verdict;
        }
        // Reached without an answer, so the text gives the number of uplinks examined; the
        // evidence shows what they held.
        if (answerMissed(finished)) {
            verdict.measured = sent + ";之后 " + std::to_string(m_answers) + " 帧中没有";
            return verdict;
        }
        verdict.measured = sent;
        verdict.reason = "等待终端的回应";
        return verdict;
    }

private:
    // A decode arrives a little after its frame; a time limit is judged after that much more.
    static constexpr std::chrono::seconds kDecodeGrace{5};

    // No answer came among the uplinks allowed, in the time allowed, or before the end.
    bool answerMissed(bool finished) const {
        // With 3 uplinks allowed, the third wrong answer ends the wait at once. An open question
        // counts as missed when the run ends, whatever limits the plan sets.
        const bool tooMany = m_expect.withinUplinks && m_answers >= *m_expect.withinUplinks;
        return tooMany || m_late || finished;
    }

    bool matches(const json::TreeNode& node) const {
        const ValueExpectation& e = m_expect.expect;
        // The conditions that are set must hold together. With none set, a value that is present
        // at the path is answer enough.
        if (e.equals && !sameScalar(node, *e.equals)) {
            return false;
        }
        if (!e.oneOf.empty() &&
            std::none_of(e.oneOf.begin(), e.oneOf.end(),
                         [&](const PlanScalar& o) { return sameScalar(node, o); })) {
            return false;
        }
        if (e.range) {
            // As in ValueCheck, a node that is no number becomes an error, here simply no match.
            const auto value = node.kind == json::Kind::Number ? parseNumber(node.text)
                                                               : Result<double>(Error{""});
            return value && e.range->contains(*value);
        }
        return true;
    }
    std::string expectedText() const {
        std::string condition = m_expect.expect.path;
        if (m_expect.expect.equals) {
            condition += " = " + scalarText(*m_expect.expect.equals);
        }
        if (m_expect.expect.range) {
            condition += " 在 " + rangeText(*m_expect.expect.range) + " 之内";
        }
        if (!m_expect.expect.oneOf.empty()) {
            std::vector<std::string> options;
            for (const PlanScalar& option : m_expect.expect.oneOf) {
                options.push_back(scalarText(option));
            }
            condition += " 属于 " + joined(options, ", ");
        }
        std::vector<std::string> limits;
        if (m_expect.withinUplinks) {
            limits.push_back(std::to_string(*m_expect.withinUplinks) + " 帧");
        }
        if (m_expect.within) {
            limits.push_back(std::to_string(m_expect.within->count()) + " s");
        }
        return "第 " + std::to_string(m_expect.afterUplinks) + " 帧后发送 " + m_expect.data +
               ",之后 " + joined(limits, "、") + " 内 " + condition;
    }

    const DownlinkExpectation& m_expect; // the plan's
    std::size_t m_number;
    std::optional<DownlinkOutcome> m_outcome;
    std::optional<std::string> m_seen;
    std::uint64_t m_answers = 0; // decoded uplinks after sending
    bool m_late = false;
    Evidence m_evidence;
};

EvidenceFrame evidenceOf(const JudgedFrame& frame, std::string note) {
    // Copies figures and none of the frame's texts, so the evidence can outlive the call that
    // brought the frame. hasFrame tells it from evidence made from an index and a time alone.
    EvidenceFrame evidence;
    evidence.index = frame.index;
    evidence.time = frame.time;
    evidence.hasFrame = true;
    evidence.counter = frame.counter;
    evidence.hasReception = frame.hasReception;
    evidence.rssi = frame.rssi;
    evidence.snr = frame.snr;
    evidence.spreadingFactor = frame.radio.spreadingFactor;
    evidence.bandwidthKhz = frame.radio.bandwidthKhz;
    evidence.note = std::move(note);
    return evidence;
}

} // namespace

NumberRange IntervalExpectation::allowed() const {
    const double seconds = static_cast<double>(nominal.count());
    // The tolerance is a share of the nominal interval and not a percentage: 600 s with 0.1 allows
    // 540 to 660 s.
    return {seconds * (1 - tolerance), seconds * (1 + tolerance)};
}

void Evidence::keep(const JudgedFrame& frame, std::string note) {
    m_first.push_back(evidenceOf(frame, std::move(note)));
}

void Evidence::keep(std::int64_t index, WallSeconds time, std::string note) {
    // For cases without a frame at hand, such as a decode or a silence: counter, signal and rate
    // keep their defaults, and hasFrame is not set.
    EvidenceFrame evidence;
    evidence.index = index;
    evidence.time = time;
    evidence.note = std::move(note);
    m_first.push_back(std::move(evidence));
}

void Evidence::fill(ExpectationVerdict& verdict) const {
    verdict.evidence = m_first;
    // The number comes from m_count, so the length of the evidence list should not be taken for
    // the total.
    verdict.evidenceCount = m_count;
}

CounterStep counterStep(std::uint32_t newest, std::uint32_t counter) {
    // Unsigned arithmetic: a step over 2^32 is a small step forward.
    const std::uint32_t forward = counter - newest;
    // With newest at 4294967295 and counter at 2, forward is 3 and backward is huge, so the wrap
    // reads as 2 lost frames and not as a reset.
    const std::uint32_t backward = newest - counter;
    // Tested first, because a counter just behind looks like an enormous step forward: 99 after
    // 100 gives backward 1 but forward 4294967295, which would end up as a reset below.
    if (forward == 0 || (backward > 0 && backward <= LinkStatistics::kReplayWindow)) {
        return {true, false, 0};
    }
    if (forward <= LinkStatistics::kMaxGap) {
        // The step itself is no loss: from 10 to 13 forward is 3, and the two frames 11 and 12 are
        // missing.
        return {false, false, forward - 1};
    }
    // Neither close behind nor within a believable distance ahead, so the counter was started
    // anew. No loss is given, since the distance no longer tells how many frames are missing.
    return {false, true, 0};
}

double snrFloor(int spreadingFactor) {
    // Spreading factor 7 gives -7.5 dB, and a step up lowers the floor by 2.5 dB, down to -20 dB
    // at 12. The value 0 for other transmissions has no meaning here and must be ruled out before
    // the call.
    return -7.5 - 2.5 * (spreadingFactor - 7);
}

std::string dataRateName(const FrameRadio& radio) {
    if (radio.spreadingFactor == 0) {
        return "非 LoRa";
    }
    return "SF" + std::to_string(radio.spreadingFactor) + "BW" + numberText(radio.bandwidthKhz, 1);
}

std::vector<std::pair<std::string, std::string>>
expectationNames(const DeviceExpectations& expect) {
    std::vector<std::pair<std::string, std::string>> names;
    // The names come from real checks asked for a verdict on a device without frames, so keys and
    // titles have a single source. A verdict method therefore has to work before an event has
    // come. The arena is declared ahead of the loop because the checks live in it and must be gone
    // before it is.
    const DeviceCommon nothing;
    std::pmr::monotonic_buffer_resource arena;
    for (const auto& check : makeChecks(expect, false, arena)) {
        const ExpectationVerdict verdict = check->verdict(nothing, false);
        names.emplace_back(verdict.key, verdict.title);
    }
    return names;
}

Checks makeChecks(const DeviceExpectations& expect, bool charted,
                  std::pmr::memory_resource& arena) {
    // Room for every kind of check at once: a vector that grows in an arena leaves its old
    // storage behind.
    constexpr std::size_t kKinds = 11; // interval … decode
    Checks checks(&arena);
    // The order of the tests below is the order of the checks, and expectationNames passes it on.
    // The arena must outlive the vector and the checks in it.
    checks.reserve(kKinds + expect.values.size() + expect.downlinks.size());
    if (expect.interval) {
        checks.push_back(makeInArena<IntervalCheck>(arena, *expect.interval));
    }
    if (expect.silence) {
        checks.push_back(makeInArena<SilenceCheck>(arena, *expect.silence));
    }
    if (expect.counter) {
        checks.push_back(makeInArena<CounterCheck>(arena, *expect.counter));
    }
    if (expect.loss) {
        checks.push_back(makeInArena<LossCheck>(arena, *expect.loss));
    }
    // A list or map has no separate mark for being absent: an empty one asks for nothing and makes
    // no check.
    if (!expect.ports.empty()) {
        checks.push_back(makeInArena<PortsCheck>(arena, expect.ports));
    }
    if (!expect.payloadSize.empty()) {
        checks.push_back(makeInArena<PayloadSizeCheck>(arena, expect.payloadSize));
    }
    if (expect.dataRate) {
        checks.push_back(makeInArena<DataRateCheck>(arena, *expect.dataRate));
    }
    if (expect.channels) {
        checks.push_back(makeInArena<ChannelCheck>(arena, *expect.channels));
    }
    if (expect.dutyCycle) {
        // charted goes to the two kinds of check that hold a series of their own, this one and
        // ValueCheck.
        checks.push_back(makeInArena<DutyCycleCheck>(arena, *expect.dutyCycle, charted));
    }
    if (expect.radio) {
        checks.push_back(makeInArena<RadioCheck>(arena, *expect.radio));
    }
    if (expect.decode) {
        checks.push_back(makeInArena<DecodeCheck>(arena, *expect.decode));
    }
    for (const ValueExpectation& value : expect.values) {
        checks.push_back(makeInArena<ValueCheck>(arena, value, charted));
    }
    for (std::size_t i = 0; i < expect.downlinks.size(); ++i) {
        // The position is handed on as the check's number, and it must agree with the number that
        // a downlink's outcome carries, or the outcome is ignored.
        checks.push_back(makeInArena<RoundTripCheck>(arena, expect.downlinks[i], i));
    }
    return checks;
}

} // namespace ambrel
