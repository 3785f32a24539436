/*
 * Gathers figures per device while a run's frames and decoded payloads come in, then sets two runs
 * side by side and judges the changes against limits. Frames go through addFrame, which creates
 * the device's entry, works out losses, resets and intervals from the frame before, and feeds
 * bounded samples. addDecoded adds the numbers found at the plan's value paths, but only to a
 * device that already has an entry, so a device's frame must come before its decode. compareRuns
 * joins two finished sets by device EUI and turns each pair into rows of text with a failed flag.
 */
#include "plans/RunFigures.h"

#include "json/JsonTree.h"
#include "messages/DecodedPayload.h"
#include "plans/Checks.h"
#include "plans/Quantity.h"
#include "plans/ValuePath.h"
#include "stats/RadioUsage.h"

#include <algorithm>
#include <cmath>

namespace ambrel {

// Keeps one value in m_stride. When the sample is full, every second value goes and the stride
// doubles, so old and new values stay equally spaced: 4096 values shrink to 2048 (the first,
// third, fifth and so on), the new one makes 2049, and from then on every other value offered is
// kept.
void Sample::add(double value) {
    if (++m_skipped < m_stride) {
        return;
    }
    m_skipped = 0;
    if (m_values.size() == kMaxValues) {
        std::size_t kept = 0;
        for (std::size_t i = 0; i < m_values.size(); i += 2) {
            m_values[kept++] = m_values[i];
        }
        m_values.resize(kept);
        m_stride *= 2;
    }
    m_values.push_back(value);
}

std::optional<double> Sample::quantile(double share) const {
    if (m_values.empty()) {
        return std::nullopt;
    }
    // Works on a copy, because nth_element reorders and add() thins by position, which has to
    // remain the order of arrival.
    std::vector<double> sorted = m_values;
    // Nearest rank, halves rounded up, with no interpolation: the median of 4 values is at
    // floor(0.5 × 3 + 0.5) = 2, the third smallest. `share` must lie within 0 and 1 for the index
    // to stay inside the sample.
    const auto at = static_cast<std::size_t>(std::floor(share * double(sorted.size() - 1) + 0.5));
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(at),
                     sorted.end());
    return sorted[at];
}

// Taken over the values the sample still holds, as are max() and the quantiles.
std::optional<double> Sample::min() const {
    if (m_values.empty()) {
        return std::nullopt;
    }
    return *std::min_element(m_values.begin(), m_values.end());
}

std::optional<double> Sample::max() const {
    if (m_values.empty()) {
        return std::nullopt;
    }
    return *std::max_element(m_values.begin(), m_values.end());
}

double DeviceRunFigures::lossPercent() const {
    // The frames expected are those that came plus those missed: 95 received and 5 lost give 5%. A
    // device without either has no loss rather than a division by zero.
    const double expected = double(frames + lost);
    return expected > 0 ? 100.0 * double(lost) / expected : 0;
}

RunFigures::RunFigures(std::shared_ptr<const Plan> plan) : m_plan(std::move(plan)) {
    for (const PlanDevice& entry : m_plan->devices) {
        m_everyDevice = m_everyDevice || entry.everyDevice();
        for (const ValueExpectation& value : entry.expect.values) {
            const auto samePath = [&](const ValueExpectation* known) {
                return known->path == value.path;
            };
            if (std::none_of(m_values.begin(), m_values.end(), samePath)) {
                // Points into the plan, which m_plan keeps alive. A path that several plan entries
                // share is listed once, or each decoded value would enter its sample several
                // times.
                m_values.push_back(&value);
            }
        }
    }
}

// Finds the device's figures, creating them at its first frame if the plan names it or has an
// entry for every device; null means the device is not followed. Known devices skip the search
// through the plan. The pointer stays good while others are added, since a std::map does not move
// its elements.
DeviceRunFigures* RunFigures::deviceFor(std::string_view eui) {
    if (const auto found = m_devices.find(std::string(eui)); found != m_devices.end()) {
        return &found->second;
    }
    bool named = m_everyDevice;
    for (const PlanDevice& entry : m_plan->devices) {
        named = named || std::find(entry.euis.begin(), entry.euis.end(), eui) != entry.euis.end();
    }
    return named ? &m_devices[std::string(eui)] : nullptr;
}

void RunFigures::addFrame(const JudgedFrame& frame) {
    DeviceRunFigures* device = deviceFor(frame.devEui);
    if (device == nullptr) {
        return;
    }
    Last& last = m_last[std::string(frame.devEui)];
    // A received frame counts for at least one gateway, even if its radio data says 0 receptions.
    const std::uint32_t receptions =
        frame.hasReception ? std::max<std::uint32_t>(1, frame.radio.receptions) : 0;
    // At the first frame `last` is still blank, so there is nothing to measure a step or an
    // interval from.
    if (device->frames > 0) {
        const CounterStep step = counterStep(last.counter, frame.counter);
        if (step.repeat) {
            // The same counter again means further receptions of the frame in hand, so they join
            // its gateway count. A repeat adds nothing else: counting it as a frame would distort
            // loss, intervals and signal figures.
            last.gateways += frame.counter == last.counter ? receptions : 0;
            return;
        }
        device->lost += step.lostBefore;
        device->resets += step.reset ? 1 : 0;
        // The time since the previous new frame, so a gap left by lost frames shows up as one long
        // interval.
        device->intervals.add(std::chrono::duration<double>(frame.time - last.time).count());
        // This is the previous frame's count. It is complete only now, as repeats could add to it
        // until a new counter arrived.
        device->gateways.add(last.gateways);
    }
    ++device->frames;
    // Must follow the lines above, which still read the previous frame from `last`.
    last = {frame.counter, frame.time, receptions};
    if (frame.hasReception) {
        device->rssi.add(double(frame.rssi));
        device->snr.add(frame.snr);
    }
    if (const auto airtime = frame.radio.airtime(); airtime) {
        device->airtime.add(std::chrono::duration<double>(airtime->total).count());
    }
    ++device->dataRates[{frame.radio.spreadingFactor, int(frame.radio.bandwidthKhz)}];
    if (const auto key = frequencyKey(frame.frequency); key) {
        ++device->channels[*key];
    }
}

void RunFigures::addDecoded(const JudgedDecode& decode) {
    // Looks up without creating: a device with no frame so far, or one the plan leaves out, is
    // passed over before the cost of parsing the tree.
    const auto found = m_devices.find(std::string(decode.devEui));
    if (found == m_devices.end() || decode.decoded == nullptr || !decode.decoded->ok() ||
        m_values.empty()) {
        return;
    }
    json::TreeLimits limits;
    limits.nodes = kValueTreeNodes;
    const auto tree = json::parseTree(decode.decoded->data, limits);
    if (!tree) {
        return;
    }
    for (const ValueExpectation* expected : m_values) {
        const auto node = findValue(*tree, expected->steps);
        // A path that is absent, or leads to text or another kind, adds no value; the remaining
        // paths are still tried.
        if (!node || (*node)->kind != json::Kind::Number) {
            continue;
        }
        if (const auto value = parseNumber((*node)->text); value) {
            found->second.values[expected->path].add(*value);
        }
    }
}

bool DeviceComparison::failed() const {
    return std::any_of(figures.begin(), figures.end(),
                       [](const FigureChange& figure) { return figure.failed; });
}

// Devices seen in one run alone carry no figures, so they do not fail the comparison.
bool BaselineComparison::failed() const {
    return std::any_of(devices.begin(), devices.end(),
                       [](const DeviceComparison& device) { return device.failed(); });
}

namespace {

std::string optionalText(const std::optional<double>& value, int decimals) {
    return value ? numberText(*value, decimals) : "—";
}

// Which way a figure gets worse.
enum class Worse : std::uint8_t { Up, Down };

// A figure whose change is a difference (dB, points); `limit` how far it may move in its bad
// direction.
FigureChange difference(std::string figure, const std::optional<double>& before,
                        const std::optional<double>& after, int decimals, std::string_view unit,
                        Worse worse, const std::optional<double>& limit) {
    FigureChange change{std::move(figure),
                        optionalText(before, decimals),
                        optionalText(after, decimals),
                        "—",
                        false,
                        ""};
    if (limit) {
        change.limit = std::string(worse == Worse::Down ? "下降 ≤ " : "上升 ≤ ") +
                       numberText(*limit, decimals) + std::string(unit);
    }
    // With either side missing the change stays "—" and the figure cannot fail.
    if (before && after) {
        const double delta = *after - *before;
        change.change = (delta >= 0 ? "+" : "") + numberText(delta, decimals) + std::string(unit);
        // Turned so that positive means worse. For a median RSSI going from -87 to -91 the delta
        // is -4 and the worsening 4, which fails a limit of 3 but not one of 4. The unrounded
        // delta is judged, not the text.
        const double worsening = worse == Worse::Down ? -delta : delta;
        change.failed = limit && worsening > *limit;
    }
    return change;
}

// A figure whose change is a share of its old value; `limit` the share it may grow by, growth
// being worse.
FigureChange growth(std::string figure, const std::optional<double>& before,
                    const std::optional<double>& after, int decimals,
                    const std::optional<double>& limit) {
    FigureChange change{std::move(figure),
                        optionalText(before, decimals),
                        optionalText(after, decimals),
                        "—",
                        false,
                        ""};
    if (limit) {
        change.limit = "增加 ≤ " + numberText(*limit * 100, 1) + "%";
    }
    // A share of zero is undefined, so an old value of 0 leaves the change at "—". From 60 to 72
    // is 12 / 60 = 0.2, shown as "+20%", and fails a limit of 0.1.
    if (before && after && *before != 0) {
        const double share = (*after - *before) / std::abs(*before);
        change.change = (share >= 0 ? "+" : "") + numberText(share * 100, 1) + "%";
        change.failed = limit && share > *limit;
    }
    return change;
}

std::string mixText(const std::map<std::string, std::uint64_t>& counts, std::uint64_t frames) {
    std::string text;
    for (const auto& [name, count] : counts) {
        // Shares are of all the device's frames, so 30 of 40 shows as 75%. Frames counted under no
        // name leave the sum short of 100, as can rounding; the max() avoids dividing by zero.
        text += (text.empty() ? "" : " · ") + name + " " +
                numberText(100.0 * double(count) / double(std::max<std::uint64_t>(frames, 1)), 0) +
                "%";
    }
    return text.empty() ? "—" : text;
}

std::string mixText(const std::map<std::pair<int, int>, std::uint64_t>& rates,
                    std::uint64_t frames) {
    std::map<std::string, std::uint64_t> named;
    for (const auto& [rate, count] : rates) {
        FrameRadio radio;
        radio.spreadingFactor = static_cast<std::uint8_t>(rate.first);
        radio.bandwidthKhz = static_cast<float>(rate.second);
        // Added up rather than assigned, since two rates may be given the same name.
        named[dataRateName(radio)] += count;
    }
    return mixText(named, frames);
}

std::string channelText(const std::map<std::int64_t, std::uint64_t>& counts, std::uint64_t frames) {
    std::map<std::string, std::uint64_t> named;
    for (const auto& [key, count] : counts) {
        // Keys are whole kHz and three decimals of MHz keep them apart, so no two share a text:
        // 868100 becomes "868.1".
        named[numberText(double(key) / 1000, 3)] = count;
    }
    return mixText(named, frames);
}

// Builds the rows in the order they are shown. A row given std::nullopt as its limit is for
// information and cannot fail.
std::vector<FigureChange> compareDevice(const DeviceRunFigures& a, const DeviceRunFigures& b,
                                        const RegressionLimits& limits) {
    std::vector<FigureChange> figures;
    figures.push_back(difference("丢帧率 (%)", a.lossPercent(), b.lossPercent(), 2, " 点",
                                 Worse::Up, limits.lossPercent));
    figures.push_back(
        difference("计数重置", double(a.resets), double(b.resets), 0, "", Worse::Up,
                   limits.resets ? std::optional<double>(double(*limits.resets)) : std::nullopt));
    figures.push_back(growth("间隔中位数 (s)", a.intervals.quantile(0.5), b.intervals.quantile(0.5),
                             1, std::nullopt));
    figures.push_back(growth("间隔 p95 (s)", a.intervals.quantile(0.95), b.intervals.quantile(0.95),
                             1, limits.intervalP95Share));
    figures.push_back(difference("RSSI 中位数 (dBm)", a.rssi.quantile(0.5), b.rssi.quantile(0.5), 1,
                                 " dB", Worse::Down, limits.rssiMedianDb));
    figures.push_back(difference("RSSI p10 (dBm)", a.rssi.quantile(0.1), b.rssi.quantile(0.1), 1,
                                 " dB", Worse::Down, std::nullopt));
    figures.push_back(difference("SNR 中位数 (dB)", a.snr.quantile(0.5), b.snr.quantile(0.5), 1,
                                 " dB", Worse::Down, limits.snrMedianDb));
    figures.push_back(difference("SNR p10 (dB)", a.snr.quantile(0.1), b.snr.quantile(0.1), 1, " dB",
                                 Worse::Down, std::nullopt));
    figures.push_back(difference("每帧网关数(中位数)", a.gateways.quantile(0.5),
                                 b.gateways.quantile(0.5), 1, "", Worse::Down, std::nullopt));
    figures.push_back(growth("每帧空中时间 (s)", a.airtime.quantile(0.5), b.airtime.quantile(0.5),
                             3, limits.airtimeShare));
    figures.push_back({"数据速率", mixText(a.dataRates, a.frames), mixText(b.dataRates, b.frames),
                       "", false, ""});
    figures.push_back({"信道", channelText(a.channels, a.frames), channelText(b.channels, b.frames),
                       "", false, ""});
    // Goes by the paths of the newer run: one it lacks gets no row, one only it has shows "—" as
    // its old value.
    for (const auto& [path, sample] : b.values) {
        const auto old = a.values.find(path);
        const Sample empty;
        const Sample& before = old == a.values.end() ? empty : old->second;
        figures.push_back(difference(path + " 中位数", before.quantile(0.5), sample.quantile(0.5),
                                     2, "", Worse::Up, std::nullopt));
        figures.push_back(
            difference(path + " 最小", before.min(), sample.min(), 2, "", Worse::Up, std::nullopt));
        figures.push_back(
            difference(path + " 最大", before.max(), sample.max(), 2, "", Worse::Up, std::nullopt));
    }
    return figures;
}

} // namespace

BaselineComparison compareRuns(const RunFigures& baseline, const RunFigures& run, const Plan& plan,
                               std::string baselineName) {
    BaselineComparison comparison;
    comparison.baselineName = std::move(baselineName);
    const RegressionLimits limits = plan.regression.value_or(RegressionLimits{}).orDefaults();
    // Joins the runs by EUI, so a device in either appears once, in EUI order. The pointers lead
    // into the two arguments and are used only within this call; the result holds texts of its
    // own.
    std::map<std::string, std::pair<const DeviceRunFigures*, const DeviceRunFigures*>> devices;
    for (const auto& [eui, figures] : baseline.devices()) {
        devices[eui].first = &figures;
    }
    for (const auto& [eui, figures] : run.devices()) {
        devices[eui].second = &figures;
    }
    for (const auto& [eui, pair] : devices) {
        DeviceComparison device{eui, pair.first != nullptr, pair.second != nullptr, {}};
        if (pair.first && pair.second) {
            device.figures = compareDevice(*pair.first, *pair.second, limits);
        }
        comparison.devices.push_back(std::move(device));
    }
    return comparison;
}

} // namespace ambrel
