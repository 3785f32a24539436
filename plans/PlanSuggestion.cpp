/*
 * Gathers what devices showed, frame by frame, and writes it out as a test plan in YAML. Frames
 * and decodes add to a record for their device: gaps, counters, ports, data rates, reception
 * minima and decoded values. yaml() then groups the records by a shape string, merges each group
 * into one record and turns that into expectation lines. Frames must come in order of arrival,
 * since counters and times are compared with the device's last frame, and value steps with its
 * last decoded value. Expectations with too little evidence become YAML comments.
 */
#include "plans/PlanSuggestion.h"

#include "core/EuiKey.h"
#include "json/JsonTree.h"
#include "messages/DecodedPayload.h"
#include "plans/Checks.h"
#include "plans/Quantity.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace ambrel {
namespace {

// A step of 1, 2 or 5 times a power of ten near `size`: limits on it read as a person would
// write them, and devices that behave alike get the same ones.
double niceStep(double size) {
    // Written this way round so that NaN, like zero and negative sizes, gets a step of 1.
    if (!(size > 0)) {
        return 1;
    }
    const double power = std::pow(10.0, std::floor(std::log10(size)));
    // For 37 the power is 10 and the first factor that reaches it gives 50; 73 is beyond all three
    // and gets 100.
    for (const double factor : {1.0, 2.0, 5.0}) {
        if (size <= factor * power) {
            return factor * power;
        }
    }
    return 10 * power;
}

// Rounds towards minus infinity, so a negative limit moves away from zero: -107 in steps of 5
// becomes -110.
double floorTo(double value, double step) {
    return std::floor(value / step) * step;
}

double ceilTo(double value, double step) {
    return std::ceil(value / step) * step;
}

std::string number(double value) {
    return numberText(value, 3);
}

// A nominal interval as people set them: whole seconds, then 5 s, then whole minutes.
double niceInterval(double gap) {
    const double step = gap < 60 ? 1 : gap < 600 ? 5 : 60;
    // 598.7 becomes 600 in steps of 5, and 604 becomes 600 in steps of 60. The lower bound of one
    // step keeps 0.2 from rounding to 0, as expectLines divides by the result.
    return std::max(step, std::round(gap / step) * step);
}

std::string durationYaml(double span) {
    return numberText(span, 0) + "s";
}

// Needs at least one value; both callers check for empty gaps first. The copy is sorted, so the
// device's own gaps keep their order.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        // Control characters are dropped. Without the cast, UTF-8 bytes would be negative where
        // char is signed and would be dropped with them.
        if (static_cast<unsigned char>(c) < 0x20) {
            continue;
        }
        out += c;
    }
    return out + "\"";
}

// Keys with other characters are skipped by the walk: a dot inside a key could not be told from
// the dot that joins a path.
bool plainKey(std::string_view key) {
    return !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_';
    });
}

// A line of the plan with its comment: "interval: {…}  # 12 帧:间隔 598–603 s".
std::string line(const std::string& text, const std::string& comment) {
    return comment.empty() ? text : text + "  # " + comment;
}

} // namespace

void PlanSuggester::Numbers::add(double value) {
    // Only a second value has a neighbour to differ from. After 21.5, 22 and 20 the range is 20 to
    // 22 and the largest step 2.
    if (count > 0) {
        maxStep = std::max(maxStep, std::abs(value - last));
    }
    min = count == 0 ? value : std::min(min, value);
    max = count == 0 ? value : std::max(max, value);
    last = value;
    ++count;
}

PlanSuggester::PlanSuggester(std::vector<std::string> devices) {
    for (const std::string& eui : devices) {
        m_only.insert(std::string(EuiKey().of(eui)));
    }
}

// Returns null for a device outside the given list, and otherwise creates its record at first
// sight. The pointer stays valid as devices are added, since map nodes do not move.
PlanSuggester::Device* PlanSuggester::deviceFor(std::string_view eui) {
    EuiKey key;
    const std::string lower(key.of(eui));
    if (!m_only.empty() && m_only.count(lower) == 0) {
        return nullptr;
    }
    return &m_devices[lower];
}

void PlanSuggester::addFrame(const JudgedFrame& frame) {
    Device* device = deviceFor(frame.devEui);
    if (device == nullptr) {
        return;
    }
    if (device->frames > 0) {
        const CounterStep step = counterStep(device->lastCounter, frame.counter);
        // Returning here keeps a repeat out of every figure, including the radio minima and the
        // frame count.
        if (step.repeat) {
            return; // another gateway's copy, or the device sending it again
        }
        device->lost += step.lostBefore;
        device->resets += step.reset ? 1 : 0;
        // Gaps beyond the cap are not kept, while the other figures go on. A lost frame lengthens
        // its gap: one missing from a 600 s rhythm leaves 1200.
        if (device->gaps.size() < kMaxGaps) {
            device->gaps.push_back(
                std::chrono::duration<double>(frame.time - device->lastTime).count());
        }
    }
    device->lastCounter = frame.counter;
    device->lastTime = frame.time;
    auto [sizes, added] =
        device->ports.try_emplace(frame.port, frame.radio.payloadBytes, frame.radio.payloadBytes);
    if (!added) {
        sizes->second.first = std::min(sizes->second.first, frame.radio.payloadBytes);
        sizes->second.second = std::max(sizes->second.second, frame.radio.payloadBytes);
    }
    if (frame.radio.spreadingFactor > 0) {
        device->dataRates.insert(dataRateName(frame.radio));
    }
    if (frame.hasReception) {
        const double margin =
            frame.radio.spreadingFactor > 0 ? frame.snr - snrFloor(frame.radio.spreadingFactor) : 0;
        const std::uint32_t gateways = std::max<std::uint32_t>(1, frame.radio.receptions);
        // The first reception seeds the minima. Starting from 0, the gateway count would stay 0
        // and a positive margin could never show.
        if (!device->hasReception) {
            device->minRssi = double(frame.rssi);
            device->minSnrMargin = margin;
            device->minGateways = gateways;
        }
        device->minRssi = std::min(device->minRssi, double(frame.rssi));
        device->minSnrMargin = std::min(device->minSnrMargin, margin);
        device->minGateways = std::min(device->minGateways, gateways);
        device->hasReception = true;
    }
    ++device->frames;
}

void PlanSuggester::addDecoded(const JudgedDecode& decode) {
    Device* device = deviceFor(decode.devEui);
    if (device == nullptr || decode.decoded == nullptr) {
        return;
    }
    ++device->decoded;
    if (!decode.decoded->ok()) {
        ++device->decodeErrors;
        return;
    }
    json::TreeLimits limits;
    limits.nodes = 2000;
    const auto tree = json::parseTree(decode.decoded->data, limits);
    if (!tree) {
        return;
    }
    // The values of objects within objects, four deep: what a plan's paths name.
    const std::function<void(const json::TreeNode&, const std::string&, int)> walk =
        [&](const json::TreeNode& node, const std::string& path, int depth) {
            for (const json::TreeNode& child : node.children) {
                if (!plainKey(child.key)) {
                    continue;
                }
                const std::string at = path.empty() ? child.key : path + "." + child.key;
                // The top level is depth 0 and objects open up to depth 3, so the longest path has
                // five keys, as in a.b.c.d.e. Arrays and other kinds are passed over.
                if (child.kind == json::Kind::Object && depth < 4) {
                    walk(child, at, depth + 1);
                } else if (child.kind == json::Kind::Number) {
                    if (device->numbers.size() < kMaxValuePaths || device->numbers.count(at) > 0) {
                        device->numbers[at].add(std::strtod(child.text.c_str(), nullptr));
                    }
                } else if (child.kind == json::Kind::String && !child.cut) {
                    Texts& texts = device->texts[at];
                    // Takes one text more than one_of allows; that sixth one marks the path as
                    // having too many.
                    if (texts.seen.size() <= kMaxOneOf) {
                        texts.seen.insert(child.text);
                    }
                }
            }
        };
    if (tree->kind == json::Kind::Object) {
        walk(*tree, "", 0);
    }
}

std::vector<std::string> PlanSuggester::expectLines(const Device& device) const {
    std::vector<std::string> lines;
    const std::string frames = std::to_string(device.frames) + " 帧";
    if (device.gaps.empty()) {
        lines.push_back("# interval:只收到 1 帧,得不出上报间隔");
    } else {
        const auto [low, high] = std::minmax_element(device.gaps.begin(), device.gaps.end());
        const double nominal = niceInterval(median(device.gaps));
        // The farthest gap on either side, relative to the nominal. For 598, 600 and 603 s it is 3
        // / 600 = 0.005, which ends as the 5 % minimum.
        const double spread = std::max(nominal - *low, *high - nominal) / nominal;
        // Half as much again as the spread, rounded up to 5 % steps. The small addition lifts a
        // value that sits exactly on a step: a spread of 0.1 gives 20 %, not 15 %.
        const double tolerance =
            std::max(kIntervalToleranceMin, ceilTo(spread * 1.5 + 0.0001, 0.05));
        const std::string seen =
            frames + ":间隔 " + numberText(*low, 0) + "–" + numberText(*high, 0) + " s";
        // One gap of 1200 s among many of 600 s gives a spread of 1 and a tolerance of 1.55, so
        // only silence is checked, with a maximum of 3600 s.
        if (tolerance > kMaxIntervalTolerance) {
            lines.push_back("# interval:间隔不规则(" + seen + "),只检查最长静默");
            lines.push_back(line(
                "silence: {max: " + durationYaml(niceInterval(*high * kSilenceIntervals)) + "}",
                "最长间隔的 " + numberText(kSilenceIntervals, 0) + " 倍"));
        } else {
            lines.push_back(line("interval: {nominal: " + durationYaml(nominal) +
                                     ", tolerance: " + numberText(tolerance * 100, 0) + "%}",
                                 seen));
            lines.push_back(
                line("silence: {max: " + durationYaml(nominal * kSilenceIntervals) + "}",
                     "名义间隔的 " + numberText(kSilenceIntervals, 0) + " 倍"));
        }
    }
    // Both limits are 0 whatever was seen; the losses and resets found appear only in the comment.
    lines.push_back(line("fcnt: {max_gap: 0, resets: 0}",
                         "见到丢失 " + std::to_string(device.lost) + " 帧,重置 " +
                             std::to_string(device.resets) + " 次"));
    std::string ports;
    std::string sizes;
    for (const auto& [port, size] : device.ports) {
        ports += (ports.empty() ? "" : ", ") + std::to_string(port);
        sizes += (sizes.empty() ? "" : ", ") + std::to_string(port) + ": " +
                 (size.first == size.second ? std::to_string(size.first)
                                            : "[" + std::to_string(size.first) + ", " +
                                                  std::to_string(size.second) + "]");
    }
    if (!ports.empty()) {
        lines.push_back(line("ports: [" + ports + "]", "见到的端口"));
        lines.push_back(line("payload_size: {" + sizes + "}", "每个端口见到的负载长度(字节)"));
    }
    if (device.dataRates.size() > 1) {
        std::string rates;
        for (const std::string& rate : device.dataRates) {
            rates += (rates.empty() ? "" : ", ") + rate;
        }
        lines.push_back(line("datarate: {allowed: [" + rates + "]}", "见到的数据速率"));
    } else if (device.dataRates.size() == 1) {
        lines.push_back("# datarate:只见过 " + *device.dataRates.begin() +
                        ",不足以判断允许哪些速率");
    }
    if (device.hasReception) {
        // A lowest RSSI of -97 gives -107 and then -110. A lowest SNR margin of 7.5 gives 4, and
        // one of 2 stops at 0.
        const double rssi = floorTo(device.minRssi - kRssiMarginDb, 5);
        const double snr = std::max(0.0, std::floor(device.minSnrMargin - kSnrMarginDb));
        lines.push_back(line("radio: {rssi_min: " + number(rssi) +
                                 ", snr_margin_min: " + number(snr) +
                                 ", gateways_min: " + std::to_string(device.minGateways) + "}",
                             "最低 RSSI " + number(device.minRssi) + " dBm,最低 SNR 余量 " +
                                 numberText(device.minSnrMargin, 1) + " dB"));
    }
    lines.push_back(line("duty_cycle: {hour_max: 1%}", "EU868 的限度"));
    if (device.decoded == 0) {
        lines.push_back("# decode、values:没有解码结果(未给这些终端配置解码器?)");
        return lines;
    }
    lines.push_back(line("decode: {errors: " + std::to_string(device.decodeErrors) + "}",
                         std::to_string(device.decoded) + " 帧解码," +
                             std::to_string(device.decodeErrors) + " 帧失败"));
    // Collected apart, as the values key is written only when at least one entry is more than a
    // comment.
    std::vector<std::string> values;
    for (const auto& [path, numbers] : device.numbers) {
        if (numbers.count < 2) {
            values.push_back("# " + path + ":只有 1 个值");
            continue;
        }
        const double span = numbers.max - numbers.min;
        // Values from 20 to 24 get a margin of 0.4 and a step of 0.5, so the range is 19.5 to
        // 24.5. A constant 50 has no span and takes 10 % of itself: 45 to 55. The minimum of 1
        // gives a constant 0 some room too.
        const double margin =
            span > 0 ? span * kValueMargin : std::max(1.0, std::abs(numbers.max) * kValueMargin);
        const double step = niceStep(margin);
        std::string text = "- {path: " + path + ", range: [" +
                           number(floorTo(numbers.min - margin, step)) + ", " +
                           number(ceilTo(numbers.max + margin, step)) + "]";
        // Twice the largest step seen, rounded up: 0.7 gives 1.4 and then 2. Left out for values
        // that never changed.
        if (numbers.maxStep > 0) {
            text += ", max_step: " + number(ceilTo(numbers.maxStep * 2, niceStep(numbers.maxStep)));
        }
        values.push_back(line(text + "}", "见到 " + numberText(numbers.min, 2) + "–" +
                                              numberText(numbers.max, 2) + ",相邻最大变化 " +
                                              numberText(numbers.maxStep, 2)));
    }
    for (const auto& [path, texts] : device.texts) {
        if (texts.seen.size() > kMaxOneOf) {
            values.push_back("# " + path + ":取值超过 " + std::to_string(kMaxOneOf) + " 种");
            continue;
        }
        std::string list;
        for (const std::string& one : texts.seen) {
            list += (list.empty() ? "" : ", ") + quoted(one);
        }
        values.push_back(line("- {path: " + path + ", one_of: [" + list + "]}", "见到的取值"));
    }
    // Each entry starts with a dash or a hash, so front() is valid. With no entries at all the
    // test also holds.
    if (std::none_of(values.begin(), values.end(),
                     [](const std::string& v) { return v.front() != '#'; })) {
        lines.push_back("# values:解码结果中没有可检查的值");
        for (const std::string& value : values) {
            lines.push_back(value);
        }
        return lines;
    }
    lines.push_back("values:");
    for (const std::string& value : values) {
        lines.push_back("  " + value);
    }
    return lines;
}

// Leaves lastCounter and lastTime alone, so a merged record serves for writing expectations and
// not for taking further frames.
void PlanSuggester::Device::merge(const Device& other) {
    frames += other.frames;
    for (std::size_t i = 0; i < other.gaps.size() && gaps.size() < kMaxGaps; ++i) {
        gaps.push_back(other.gaps[i]);
    }
    lost += other.lost;
    resets += other.resets;
    for (const auto& [port, sizes] : other.ports) {
        auto [at, added] = ports.try_emplace(port, sizes);
        if (!added) {
            at->second.first = std::min(at->second.first, sizes.first);
            at->second.second = std::max(at->second.second, sizes.second);
        }
    }
    dataRates.insert(other.dataRates.begin(), other.dataRates.end());
    if (other.hasReception) {
        minRssi = hasReception ? std::min(minRssi, other.minRssi) : other.minRssi;
        minSnrMargin =
            hasReception ? std::min(minSnrMargin, other.minSnrMargin) : other.minSnrMargin;
        minGateways = hasReception ? std::min(minGateways, other.minGateways) : other.minGateways;
        hasReception = true;
    }
    decoded += other.decoded;
    decodeErrors += other.decodeErrors;
    for (const auto& [path, theirs] : other.numbers) {
        Numbers& mine = numbers[path];
        // A count of 0 means the path was just created here; copying avoids mixing its zeros into
        // the range.
        if (mine.count == 0) {
            mine = theirs;
            continue;
        }
        mine.min = std::min(mine.min, theirs.min);
        mine.max = std::max(mine.max, theirs.max);
        // The larger of the two steps: values of different devices are not compared with each
        // other.
        mine.maxStep = std::max(mine.maxStep, theirs.maxStep);
        mine.count += theirs.count;
    }
    for (const auto& [path, seen] : other.texts) {
        Texts& mine = texts[path];
        for (const std::string& one : seen.seen) {
            // Stops at six like addDecoded, so two devices with four texts each, all different,
            // still come out as too many.
            if (mine.seen.size() <= kMaxOneOf) {
                mine.seen.insert(one);
            }
        }
    }
}

// What makes devices alike: the same nominal interval, ports, data rates' variety and values.
std::string PlanSuggester::shapeOf(const Device& device) {
    // A 600 s device on port 2 with one data rate and a decoded temp reads
    // 600|2,|rate|decoded|temp. Rounding lets medians of 598 and 601 s share a group.
    std::string shape =
        device.gaps.empty() ? "-" : numberText(niceInterval(median(device.gaps)), 0);
    shape += "|";
    for (const auto& [port, sizes] : device.ports) {
        shape += std::to_string(port) + ",";
    }
    shape += device.dataRates.size() > 1 ? "|rates" : "|rate";
    shape += device.decoded > 0 ? "|decoded" : "|-";
    for (const auto& [path, values] : device.numbers) {
        // A path with a single value is marked, because expectLines writes no range for it, and
        // the device would otherwise join those that have one.
        shape += "|" + path + (values.count < 2 ? "=1" : "");
    }
    for (const auto& [path, texts] : device.texts) {
        shape += "|" + path + (texts.seen.size() > kMaxOneOf ? "=*" : "");
    }
    return shape;
}

std::string PlanSuggester::yaml(std::string_view name, std::string_view source) const {
    // Alike devices share an entry, judged by what all of them showed.
    struct Group {
        std::vector<std::string> euis;
        Device merged;
    };
    std::map<std::string, Group> groups;
    // Keeps groups in order of first appearance, which follows the sorted EUIs; the map alone
    // would sort them by shape.
    std::vector<std::string> order;
    std::uint64_t frames = 0;
    for (const auto& [eui, device] : m_devices) {
        frames += device.frames;
        const std::string shape = shapeOf(device);
        auto [at, added] = groups.try_emplace(shape);
        if (added) {
            order.push_back(shape);
        }
        at->second.euis.push_back(eui);
        at->second.merged.merge(device);
    }
    std::string out = "# 由 Ambrel 根据 " + std::to_string(m_devices.size()) + " 个终端的 " +
                      std::to_string(frames) + " 帧提出(" + std::string(source) + "),共 " +
                      std::to_string(groups.size()) +
                      " 组。\n# 余量(间隔 ±5% 起、RSSI 低 10 dB、SNR 余量低 3 dB、解码值两侧各 "
                      "10%)见 docs/plans.md,可按需修改。\n";
    out += "name: " + quoted(name) + "\n";
    if (m_devices.empty()) {
        return out + "# 没有收到任何终端的帧,无法提出期望\ndevices: []\n";
    }
    out += "devices:\n";
    for (const std::string& shape : order) {
        const Group& group = groups[shape];
        out += "  - eui: ";
        if (group.euis.size() == 1) {
            out += quoted(group.euis.front()) + "\n";
        } else {
            out += "[";
            for (std::size_t i = 0; i < group.euis.size(); ++i) {
                // A comma goes before each EUI but the first, and a new line before those at 0, 4,
                // 8 and so on.
                out += std::string(i ? "," : "") + (i % 4 == 0 ? "\n        " : " ") +
                       quoted(group.euis[i]);
            }
            out += "]  # " + std::to_string(group.euis.size()) +
                   " 个终端表现相同,注释中的数字是它们合计的\n";
        }
        out += "    expect:\n";
        for (const std::string& one : expectLines(group.merged)) {
            out += "      " + one + "\n";
        }
    }
    return out;
}

} // namespace ambrel
