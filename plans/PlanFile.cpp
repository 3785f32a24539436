/*
 * Reads a YAML test plan into a Plan and writes a Plan back as YAML. readPlanFile gets the text
 * through readPlanText and hands it to parsePlan, where a PlanReader walks the tree from the root
 * to the devices and their expectations. The readers check a node's shape and its keys before its
 * values, and the first fault ends the reading with the file, line and key. The EUIs seen so far
 * are shared between devices, so one named twice is found across entries. planToYaml goes the
 * other way and writes the keys and units that the readers take.
 */
#include "plans/PlanFile.h"

#include "core/EuiKey.h"
#include "core/Files.h"
#include "plans/Quantity.h"
#include "plans/ValuePath.h"
#include "stats/Airtime.h"
#include "yaml/YamlMistakes.h"
#include "yaml/YamlText.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <map>
#include <set>
#include <sys/stat.h>
#include <yaml-cpp/yaml.h>

namespace ambrel {

namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Reads one plan, remembering the file for its errors. Every read function returns the first
// fault it meets.
class PlanReader {
public:
    // The text is held as a view and must outlive the reader, while the file name is copied.
    PlanReader(const std::string& fileName, std::string_view text)
        : m_file(fileName), m_text(text) {}

    Result<Plan> read(const YAML::Node& root);

private:
    // A mistake typed on the line (a full-width colon, a tab) is named before what it led to.
    Error fault(const YAML::Node& node, const std::string& key, const std::string& what) const {
        const std::size_t line = std::size_t(std::max(node.Mark().line, 0)) + 1;
        const std::optional<YamlMistake> mistake = firstMistake(lineAt(line), 1);
        return Error{m_file + ":" + std::to_string(line) + ": " + key + ": " +
                     (mistake ? mistake->hint + "(" + what + ")" : what)};
    }
    std::string_view lineAt(std::size_t line) const {
        std::string_view rest = m_text;
        for (std::size_t at = 1; at < line && !rest.empty(); ++at) {
            const std::size_t end = rest.find('\n');
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        }
        return rest.substr(0, rest.find('\n'));
    }
    Status checkKeys(const YAML::Node& map, const std::string& key,
                     std::initializer_list<std::string_view> allowed) const;
    Status mapAt(const YAML::Node& node, const std::string& key) const;
    Result<std::string> text(const YAML::Node& node, const std::string& key) const;
    Result<double> number(const YAML::Node& node, const std::string& key, double low,
                          double high) const;
    Result<std::uint64_t> count(const YAML::Node& node, const std::string& key,
                                std::uint64_t high) const;
    Result<milliseconds> duration(const YAML::Node& node, const std::string& key, milliseconds low,
                                  milliseconds high) const;
    // Gives a share, not a number of percent: "10%" becomes 0.1.
    Result<double> percent(const YAML::Node& node, const std::string& key) const;
    Result<NumberRange> range(const YAML::Node& node, const std::string& key, double low,
                              double high) const;
    Result<PlanScalar> scalar(const YAML::Node& node, const std::string& key) const;

    // Not const, unlike the readers below it, because it records the device's EUIs in m_euis.
    Status readDevice(const YAML::Node& node, const std::string& key, PlanDevice& device);
    Status readExpectations(const YAML::Node& node, const std::string& key,
                            DeviceExpectations& expect) const;
    Status readInterval(const YAML::Node& node, const std::string& key,
                        DeviceExpectations& expect) const;
    Status readCounter(const YAML::Node& node, const std::string& key,
                       DeviceExpectations& expect) const;
    Status readPorts(const YAML::Node& node, const std::string& key,
                     DeviceExpectations& expect) const;
    Status readPayloadSize(const YAML::Node& node, const std::string& key,
                           DeviceExpectations& expect) const;
    Status readDataRate(const YAML::Node& node, const std::string& key,
                        DeviceExpectations& expect) const;
    Status readChannels(const YAML::Node& node, const std::string& key,
                        DeviceExpectations& expect) const;
    Status readDutyCycle(const YAML::Node& node, const std::string& key,
                         DeviceExpectations& expect) const;
    Status readRadio(const YAML::Node& node, const std::string& key,
                     DeviceExpectations& expect) const;
    Status readDecode(const YAML::Node& node, const std::string& key,
                      DeviceExpectations& expect) const;
    Result<ValueExpectation> readValue(const YAML::Node& item, const std::string& at,
                                       bool withMaxStep) const;
    Status readDownlinks(const YAML::Node& node, const std::string& key,
                         DeviceExpectations& expect) const;
    Status readValues(const YAML::Node& node, const std::string& key,
                      DeviceExpectations& expect) const;
    Status readRegression(const YAML::Node& node, const std::string& key, Plan& plan) const;

    std::string m_file;
    std::string_view m_text;                        // the document, for the text of a line at fault
    std::map<std::string, int, std::less<>> m_euis; // named so far, each once, at its line
};

// Walks the map as written and stops at the first key that is unknown or repeated. `key` is the
// path of the map itself and is empty at the root, so a fault names "duration" there and
// "devices[0].eui" further down. A key that is not a scalar gets an empty name, which no list of
// allowed keys contains, and so counts as unknown.
Status PlanReader::checkKeys(const YAML::Node& map, const std::string& key,
                             std::initializer_list<std::string_view> allowed) const {
    std::map<std::string, int> seen; // each key's line: a key written twice is a mistake
    for (auto it = map.begin(); it != map.end(); ++it) {
        const std::string name = it->first.IsScalar() ? it->first.Scalar() : std::string();
        if (std::find(allowed.begin(), allowed.end(), name) != allowed.end()) {
            const int line = it->first.Mark().line + 1;
            // yaml-cpp keeps both entries of a repeated key, and a lookup by name would return one
            // of them, so the other value would be dropped without a word. emplace leaves the
            // first line in place, which lets the message on the second point back to it.
            if (const auto [at, added] = seen.emplace(name, line); !added) {
                const std::string where = key.empty() ? name : key + "." + name;
                return fault(it->first, where,
                             "写了两次(另见第 " + std::to_string(at->second) + " 行)");
            }
            continue;
        }
        std::string known;
        for (const std::string_view k : allowed) {
            known += (known.empty() ? "" : "、") + std::string(k);
        }
        const std::string where = key.empty() ? name : key + "." + name;
        return fault(it->first, where, "未知的键(可用的键:" + known + ")");
    }
    return success();
}

// Called before a reader looks up keys, because yaml-cpp throws when a scalar is subscripted. A
// key with nothing after it is a null node, not an empty map, and is refused here; "{}" passes.
Status PlanReader::mapAt(const YAML::Node& node, const std::string& key) const {
    if (!node.IsMap()) {
        return fault(node, key, "应为键值表");
    }
    return success();
}

// Takes a scalar as it is spelled, so a name written 123 becomes "123". A key left without a value
// is null, not a scalar, and is a fault here.
Result<std::string> PlanReader::text(const YAML::Node& node, const std::string& key) const {
    if (!node.IsScalar()) {
        return fault(node, key, "应为文本");
    }
    return node.Scalar();
}

// Both bounds are inclusive. A message from parseNumber is passed on with the key and line added,
// since the parser sees only the scalar's text.
Result<double> PlanReader::number(const YAML::Node& node, const std::string& key, double low,
                                  double high) const {
    if (!node.IsScalar()) {
        return fault(node, key, "应为数字");
    }
    const auto value = parseNumber(node.Scalar());
    if (!value) {
        return fault(node, key, value.error().message);
    }
    if (*value < low || *value > high) {
        return fault(node, key,
                     node.Scalar() + " 超出范围(" + numberText(low) + " 到 " + numberText(high) +
                         ")");
    }
    return *value;
}

// Goes through a double, which holds whole numbers exactly up to 2^53; the limits passed in this
// reader are at most 1,000,000,000. The lower bound of 0 has to be checked before the cast,
// because casting a negative double to an unsigned type is undefined.
Result<std::uint64_t> PlanReader::count(const YAML::Node& node, const std::string& key,
                                        std::uint64_t high) const {
    const auto value = number(node, key, 0, static_cast<double>(high));
    if (!value) {
        return value.error();
    }
    // A fraction such as 2.5 is refused rather than rounded, so a limit means exactly what was
    // written.
    if (std::floor(*value) != *value) {
        return fault(node, key, "应为整数");
    }
    return static_cast<std::uint64_t>(*value);
}

// The result keeps milliseconds. Callers that store whole seconds cut off the rest, so 1500 ms
// becomes 1 s; they pass a lower bound of 1 s, which keeps the cut from giving 0. The daily
// airtime limit is stored in milliseconds and may be 0.
Result<milliseconds> PlanReader::duration(const YAML::Node& node, const std::string& key,
                                          milliseconds low, milliseconds high) const {
    if (!node.IsScalar()) {
        return fault(node, key, "应为时长(如 600s、30m)");
    }
    const auto value = parseDuration(node.Scalar());
    if (!value) {
        return fault(node, key, value.error().message);
    }
    if (*value < low || *value > high) {
        return fault(node, key,
                     node.Scalar() + " 超出范围(" + durationText(low) + " 到 " +
                         durationText(high) + ")");
    }
    return *value;
}

Result<double> PlanReader::percent(const YAML::Node& node, const std::string& key) const {
    if (!node.IsScalar()) {
        return fault(node, key, "应为百分数(如 10%)");
    }
    const auto value = parsePercent(node.Scalar());
    if (!value) {
        return fault(node, key, value.error().message);
    }
    // The bounds are on the share: 100% is 1, so 150% gives 1.5 and is refused.
    if (*value < 0 || *value > 1) {
        return fault(node, key, node.Scalar() + " 超出范围(0% 到 100%)");
    }
    return *value;
}

// [low, high], or one number for exactly that.
Result<NumberRange> PlanReader::range(const YAML::Node& node, const std::string& key, double low,
                                      double high) const {
    // A single number gives a range with equal ends, which NumberRange::contains accepts for that
    // value alone. emitRange relies on the same form when it writes the plan back.
    if (node.IsScalar()) {
        const auto value = number(node, key, low, high);
        if (!value) {
            return value.error();
        }
        return NumberRange{*value, *value};
    }
    if (!node.IsSequence() || node.size() != 2) {
        return fault(node, key, "应为一个数,或 [下限, 上限]");
    }
    const auto from = number(node[0], key, low, high);
    if (!from) {
        return from.error();
    }
    const auto to = number(node[1], key, low, high);
    if (!to) {
        return to.error();
    }
    // contains() asks for both low <= value and value <= high, so with reversed ends such as [5,
    // 3] no value could pass and the check would fail on whatever the device sent. Equal ends are
    // allowed.
    if (*from > *to) {
        return fault(node, key, "下限 " + numberText(*from) + " 高于上限 " + numberText(*to));
    }
    return NumberRange{*from, *to};
}

// Quoting decides the kind: 300 is a number, "300" in quotes is text, and an unquoted true is a
// bool. Null is tested first because a null node is not a scalar and would otherwise be a fault.
// Its text is set to "null" however it was spelled, so ~ and null give the same scalar.
Result<PlanScalar> PlanReader::scalar(const YAML::Node& node, const std::string& key) const {
    if (node.IsNull()) {
        return PlanScalar{PlanScalar::Kind::Null, 0, "null"};
    }
    if (!node.IsScalar()) {
        return fault(node, key, "应为单个值(数字、文本或 true/false)");
    }
    const std::string& written = node.Scalar();
    // yaml-cpp marks a quoted scalar with the tag "!" and a plain one with "?". Without this test,
    // text written as "300" or "true" would lose its quotes' meaning and be compared as a number
    // or a bool.
    const bool quoted = node.Tag() == "!";
    if (!quoted) {
        if (const auto value = parseNumber(written); value) {
            return PlanScalar{PlanScalar::Kind::Number, *value, written};
        }
        // Only these two spellings make a bool; yes, no or True stay text.
        if (written == "true" || written == "false") {
            return PlanScalar{PlanScalar::Kind::Bool, 0, written};
        }
    }
    return PlanScalar{PlanScalar::Kind::Text, 0, written};
}

// Top-level parts are read in a fixed order, so when several are at fault, the one reported
// depends on this order and not on the order in the file. Unknown and repeated keys come before
// any of the values. An empty document has a null root and is refused by the first test.
Result<Plan> PlanReader::read(const YAML::Node& root) {
    if (!root.IsMap()) {
        return fault(root, "(整个文件)", "测试计划应为键值表(name、duration、devices)");
    }
    if (const Status keys =
            checkKeys(root, "", {"name", "duration", "downlink_interval", "devices", "regression"});
        !keys) {
        return keys.error();
    }
    Plan plan;
    if (const YAML::Node name = root["name"]; name) {
        const auto value = text(name, "name");
        if (!value) {
            return value.error();
        }
        plan.name = *value;
    }
    // A duration with nothing after the key counts as left out, and the run then has no end of its
    // own. downlink_interval and regression are treated the same way, whereas an empty name goes
    // to text() and is a fault.
    if (const YAML::Node node = root["duration"]; node && !node.IsNull()) {
        const auto value = duration(node, "duration", seconds(1), PlanLimits::kMaxDuration);
        if (!value) {
            return value.error();
        }
        plan.duration = duration_cast<seconds>(*value);
    }
    // When left out, the field keeps Plan::kDefaultDownlinkInterval from its initializer. The
    // lower bound of 1 s also means that a gateway's downlinks cannot be set to leave without a
    // pause.
    if (const YAML::Node node = root["downlink_interval"]; node && !node.IsNull()) {
        const auto value = duration(node, "downlink_interval", seconds(1), std::chrono::hours(1));
        if (!value) {
            return value.error();
        }
        plan.downlinkInterval = duration_cast<seconds>(*value);
    }
    // The missing list is reported at the root's line, since there is no node of its own to point
    // at.
    const YAML::Node devices = root["devices"];
    if (!devices || devices.IsNull()) {
        return fault(root, "devices", "缺少终端列表");
    }
    if (!devices.IsSequence() || devices.size() == 0) {
        return fault(devices, "devices", "应为至少一项的列表");
    }
    for (std::size_t i = 0; i < devices.size(); ++i) {
        // The index in the key counts from 0, so the first device's faults begin with
        // "devices[0]".
        PlanDevice device;
        if (const Status read =
                readDevice(devices[i], "devices[" + std::to_string(i) + "]", device);
            !read) {
            return read.error();
        }
        plan.devices.push_back(std::move(device));
    }
    // An empty "{}" here still sets plan.regression, with its limits unset; leaving the key out
    // leaves plan.regression without a value.
    if (const YAML::Node node = root["regression"]; node && !node.IsNull()) {
        if (const Status read = readRegression(node, "regression", plan); !read) {
            return read.error();
        }
    }
    return plan;
}

// Fills `device` in place and may leave it half filled on a fault; read() then returns the error
// and drops it. The EUIs are checked before the name and the expectations.
Status PlanReader::readDevice(const YAML::Node& node, const std::string& key, PlanDevice& device) {
    if (const auto map = mapAt(node, key); !map) {
        return map.error();
    }
    if (const Status keys = checkKeys(node, key, {"eui", "name", "expect"}); !keys) {
        return keys;
    }
    const YAML::Node eui = node["eui"];
    if (!eui) {
        return fault(node, key + ".eui", "缺少终端 EUI(一个 EUI、一个列表,或 \"*\" 表示每个终端)");
    }
    // One EUI and a list of them are brought to the same form, so that the loop below checks both
    // alike. A list without entries has to be refused here, because an empty `euis` means every
    // device.
    std::vector<YAML::Node> named;
    if (eui.IsSequence()) {
        for (std::size_t i = 0; i < eui.size(); ++i) {
            named.push_back(eui[i]);
        }
        if (named.empty()) {
            return fault(eui, key + ".eui", "列表为空");
        }
    } else {
        named.push_back(eui);
    }
    for (const YAML::Node& one : named) {
        const auto value = text(one, key + ".eui");
        if (!value) {
            return value.error();
        }
        if (value->empty()) {
            return fault(one, key + ".eui", "EUI 为空");
        }
        // "*" adds nothing to device.euis, and an empty list is what PlanDevice::everyDevice tests
        // for. Next to named EUIs it would make them pointless, so it has to stand alone,
        // whichever place it has in the list.
        if (*value == "*") {
            if (named.size() > 1) {
                return fault(one, key + ".eui", "\"*\" 不能与其他 EUI 同列");
            }
            break;
        }
        if (!EuiKey::isEui(*value)) {
            return fault(one, key + ".eui",
                         "“" + *value + "”不是 EUI(应为 16 位十六进制数字,或 \"*\" 表示每个终端)");
        }
        // The normalized form serves both as the key in m_euis and as the stored EUI. It is copied
        // into a string within this statement, while the temporary EuiKey still exists.
        const std::string lower = std::string(EuiKey().of(*value));
        // m_euis spans the whole plan, so an EUI repeated inside one list and one repeated in
        // another entry are both found. A device named in two entries would otherwise be judged by
        // just one of them, because DownlinkSchedule::entryFor, for one, stops at the first match.
        if (const auto [at, added] = m_euis.emplace(lower, one.Mark().line + 1); !added) {
            return fault(one, key + ".eui",
                         *value + " 在计划中出现了两次(另见第 " + std::to_string(at->second) +
                             " 行)");
        }
        // Counted after the insertion and over all entries so far: exactly kMaxDevices EUIs pass
        // and one more is a fault. "*" does not count, which is why the message recommends it.
        if (m_euis.size() > PlanLimits::kMaxDevices) {
            return fault(one, key + ".eui",
                         "终端超过 " + std::to_string(PlanLimits::kMaxDevices) +
                             " 个;要检查所有终端,请写 \"*\"");
        }
        device.euis.push_back(lower);
    }
    if (const YAML::Node name = node["name"]; name) {
        const auto value = text(name, key + ".name");
        if (!value) {
            return value.error();
        }
        device.name = *value;
    }
    // The key is required and may not be null, but an empty map "{}" passes and leaves the device
    // with nothing to judge.
    const YAML::Node expect = node["expect"];
    if (!expect || expect.IsNull()) {
        return fault(node, key + ".expect", "缺少期望(expect)");
    }
    return readExpectations(expect, key + ".expect", device.expect);
}

// A part that is left out keeps its field unset or its list empty, which means it is not judged. A
// new kind of expectation needs its key in the allowed list here as well as a reader, or plans
// using it are refused as having an unknown key.
Status PlanReader::readExpectations(const YAML::Node& node, const std::string& key,
                                    DeviceExpectations& expect) const {
    if (const auto map = mapAt(node, key); !map) {
        return map.error();
    }
    if (const Status keys =
            checkKeys(node, key,
                      {"interval", "silence", "fcnt", "loss", "ports", "payload_size", "datarate",
                       "channels", "duty_cycle", "radio", "decode", "values", "downlinks"});
        !keys) {
        return keys;
    }
    using Part =
        Status (PlanReader::*)(const YAML::Node&, const std::string&, DeviceExpectations&) const;
    // Readers with the same signature are called through this table, and silence and loss, which
    // have one field each, are read inline after it. Parts are therefore read in table order, and
    // a fault in the interval is reported before one in the ports even if the ports come first in
    // the file.
    static constexpr std::pair<std::string_view, Part> kParts[] = {
        {"interval", &PlanReader::readInterval},    {"fcnt", &PlanReader::readCounter},
        {"ports", &PlanReader::readPorts},          {"payload_size", &PlanReader::readPayloadSize},
        {"datarate", &PlanReader::readDataRate},    {"channels", &PlanReader::readChannels},
        {"duty_cycle", &PlanReader::readDutyCycle}, {"radio", &PlanReader::readRadio},
        {"decode", &PlanReader::readDecode},        {"values", &PlanReader::readValues},
        {"downlinks", &PlanReader::readDownlinks},
    };
    for (const auto& [name, part] : kParts) {
        // The lookup is on a const node, so a key that is absent is not added to the tree; it
        // gives an undefined node, which tests false. A key present without a value tests true and
        // is passed on, and its reader then refuses it.
        if (const YAML::Node child = node[std::string(name)]; child) {
            if (const Status read = (this->*part)(child, key + "." + std::string(name), expect);
                !read) {
                return read;
            }
        }
    }
    if (const YAML::Node silence = node["silence"]; silence) {
        const std::string at = key + ".silence";
        if (const auto map = mapAt(silence, at); !map) {
            return map.error();
        }
        if (const Status keys = checkKeys(silence, at, {"max"}); !keys) {
            return keys;
        }
        // The section has no other key, so without "max" there would be nothing to judge; an empty
        // "silence: {}" is a fault.
        if (!silence["max"]) {
            return fault(silence, at + ".max", "缺少最长静默时长");
        }
        const auto max = duration(silence["max"], at + ".max", seconds(1), std::chrono::days(30));
        if (!max) {
            return max.error();
        }
        expect.silence = SilenceExpectation{duration_cast<seconds>(*max)};
    }
    if (const YAML::Node loss = node["loss"]; loss) {
        const std::string at = key + ".loss";
        if (const auto map = mapAt(loss, at); !map) {
            return map.error();
        }
        if (const Status keys = checkKeys(loss, at, {"max_percent"}); !keys) {
            return keys;
        }
        if (!loss["max_percent"]) {
            return fault(loss, at + ".max_percent", "缺少丢帧率上限(百分数)");
        }
        // Written in percent points and kept that way: 2.5 means 2.5 percent. This differs from
        // the shares that percent() gives, where 2.5% is 0.025, so the two must not be mixed when
        // the limit is compared.
        const auto max = number(loss["max_percent"], at + ".max_percent", 0, 100);
        if (!max) {
            return max.error();
        }
        expect.loss = LossExpectation{*max};
    }
    return success();
}

// A nominal of 600 s with a tolerance of 10% is stored as 600 and 0.1, which stands for gaps of
// 540 to 660 s.
Status PlanReader::readInterval(const YAML::Node& node, const std::string& key,
                                DeviceExpectations& expect) const {
    if (const auto map = mapAt(node, key); !map) {
        return map.error();
    }
    if (const Status keys = checkKeys(node, key, {"nominal", "tolerance"}); !keys) {
        return keys;
    }
    if (!node["nominal"]) {
        return fault(node, key + ".nominal", "缺少标称间隔");
    }
    const auto nominal =
        duration(node["nominal"], key + ".nominal", seconds(1), std::chrono::days(7));
    if (!nominal) {
        return nominal.error();
    }
    // Without a tolerance the share is 0, so the range shrinks to the nominal gap itself.
    double tolerance = 0;
    if (const YAML::Node t = node["tolerance"]; t) {
        const auto share = percent(t, key + ".tolerance");
        if (!share) {
            return share.error();
        }
        tolerance = *share;
    }
    expect.interval = IntervalExpectation{duration_cast<seconds>(*nominal), tolerance};
    return success();
}

// An unset limit and a limit of 0 are different: "resets: 0" sets a limit of zero resets, while
// leaving the key out sets none.
Status PlanReader::readCounter(const YAML::Node& node, const std::string& key,
                               DeviceExpectations& expect) const {
    if (const auto map = mapAt(node, key); !map) {
        return map.error();
    }
    if (const Status keys = checkKeys(node, key, {"max_gap", "resets", "duplicates"}); !keys) {
        return keys;
    }
    CounterExpectation counter;
    // The table ties each key to its field in the local struct. `counter` is copied to the
    // expectations after the loop, so a fault on the way leaves expect.counter unset.
    const std::pair<const char*, std::optional<std::uint64_t>*> parts[] = {
        {"max_gap", &counter.maxGap},
        {"resets", &counter.resets},
        {"duplicates", &counter.duplicates},
    };
    for (const auto& [name, field] : parts) {
        if (const YAML::Node child = node[name]; child) {
            const auto value = count(child, key + "." + name, 1'000'000'000);
            if (!value) {
                return value.error();
            }
            *field = *value;
        }
    }
    expect.counter = counter;
    return success();
}

// Accepts "ports: 10" as well as "ports: [10, 11]". An empty list is refused, because an empty
// `ports` in the expectations means that ports are not judged, and a plan that wrote the key meant
// to have them checked.
Status PlanReader::readPorts(const YAML::Node& node, const std::string& key,
                             DeviceExpectations& expect) const {
    const std::vector<YAML::Node> items = [&] {
        std::vector<YAML::Node> list;
        if (node.IsSequence()) {
            for (std::size_t i = 0; i < node.size(); ++i) {
                list.push_back(node[i]);
            }
        } else {
            list.push_back(node);
        }
        return list;
    }();
    if (items.empty()) {
        return fault(node, key, "列表为空");
    }
    for (const YAML::Node& item : items) {
        // The bound of 255 is the largest value of the one-byte port field in LoRaWAN, and it
        // makes the cast to int lossless.
        const auto port = count(item, key, 255);
        if (!port) {
            return port.error();
        }
        expect.ports.push_back(static_cast<int>(*port));
    }
    return success();
}

// The keys here are port numbers, so there is no fixed list for checkKeys; count() checks each key
// instead. "10: 12" asks for exactly 12 on port 10, and "10: [4, 20]" for 4 to 20.
Status PlanReader::readPayloadSize(const YAML::Node& node, const std::string& key,
                                   DeviceExpectations& expect) const {
    if (const auto map = mapAt(node, key); !map) {
        return map.error();
    }
    for (auto it = node.begin(); it != node.end(); ++it) {
        const std::string at = key + "." + (it->first.IsScalar() ? it->first.Scalar() : "?");
        const auto port = count(it->first, at, 255);
        if (!port) {
            // The message of count() is replaced, since it would speak of a number without saying
            // that the key is the port.
            return fault(it->first, at, "键应为端口号(0 到 255)");
        }
        const auto size = range(it->second, at, 0, kMaxPhyPayload);
        if (!size) {
            return size.error();
        }
        expect.payloadSize[static_cast<int>(*port)] = *size;
    }
    return success();
}

// `allowed` keeps the rates as written, for the output, while loraRates and allowsOther hold what
// was understood. For [SF7BW125, 50000], `allowed` has two texts, loraRates has one rate, and
// allowsOther is true because of the plain number.
Status PlanReader::readDataRate(const YAML::Node& node, const std::string& key,
                                DeviceExpectations& expect) const {
    if (const auto map = mapAt(node, key); !map) {
        return map.error();
    }
    if (const Status keys = checkKeys(node, key, {"allowed", "adr"}); !keys) {
        return keys;
    }
    DataRateExpectation rate;
    if (const YAML::Node allowed = node["allowed"]; allowed) {
        if (!allowed.IsSequence() || allowed.size() == 0) {
            return fault(allowed, key + ".allowed", "应为数据速率的列表,如 [SF7BW125, SF8BW125]");
        }
        for (std::size_t i = 0; i < allowed.size(); ++i) {
            const auto value = text(allowed[i], key + ".allowed");
            if (!value) {
                return value.error();
            }
            const auto lora = parseDataRate(*value);
            // A text that is neither a LoRa rate nor a number is a typing error, such as "SF7BW".
            // The number itself is not kept in parsed form: it just says that rates other than
            // LoRa are allowed.
            if (!lora && !parseNumber(*value)) {
                return fault(allowed[i], key + ".allowed",
                             "“" + *value + "”不是数据速率(如 SF7BW125)");
            }
            rate.allowed.push_back(*value);
            if (lora) {
                rate.loraRates.push_back(*lora);
            } else {
                rate.allowsOther = true;
            }
        }
    }
    if (const YAML::Node adr = node["adr"]; adr) {
        // The scalar's text is compared directly, so true and "true" both pass, while yes, on and
        // 1 are refused.
        if (!adr.IsScalar() || (adr.Scalar() != "true" && adr.Scalar() != "false")) {
            return fault(adr, key + ".adr", "应为 true 或 false");
        }
        rate.adr = adr.Scalar() == "true";
    }
    expect.dataRate = rate;
    return success();
}

// Both keys are optional. Without must_use the list stays empty, and without max_share no limit on
// a channel's share is set.
Status PlanReader::readChannels(const YAML::Node& node, const std::string& key,
                                DeviceExpectations& expect) const {
    if (const auto map = mapAt(node, key); !map) {
        return map.error();
    }
    if (const Status keys = checkKeys(node, key, {"must_use", "max_share"}); !keys) {
        return keys;
    }
    ChannelExpectation channels;
    if (const YAML::Node used = node["must_use"]; used) {
        if (!used.IsSequence() || used.size() == 0) {
            return fault(used, key + ".must_use", "应为频率(MHz)的列表,如 [868.1, 868.3]");
        }
        for (std::size_t i = 0; i < used.size(); ++i) {
            // The bounds catch a frequency given in Hz: 868100000 is far above 10,000, while 868.1
            // passes.
            const auto mhz = number(used[i], key + ".must_use", 1, 10'000);
            if (!mhz) {
                return mhz.error();
            }
            channels.mustUse.push_back(*mhz);
        }
    }
    if (const YAML::Node share = node["max_share"]; share) {
        const auto value = percent(share, key + ".max_share");
        if (!value) {
            return value.error();
        }
        channels.maxShare = *value;
    }
    expect.channels = channels;
    return success();
}

// The two limits have different units: hour_max is a share, so "1%" is stored as 0.01, and day_max
// is a time on air, such as 30s.
Status PlanReader::readDutyCycle(const YAML::Node& node, const std::string& key,
                                 DeviceExpectations& expect) const {
    if (const auto map = mapAt(node, key); !map) {
        return map.error();
    }
    if (const Status keys = checkKeys(node, key, {"hour_max", "day_max"}); !keys) {
        return keys;
    }
    DutyCycleExpectation duty;
    if (const YAML::Node hour = node["hour_max"]; hour) {
        const auto value = percent(hour, key + ".hour_max");
        if (!value) {
            return value.error();
        }
        duty.hourMax = *value;
    }
    if (const YAML::Node day = node["day_max"]; day) {
        // Kept in milliseconds without a cast to seconds, because a frame's time on air is often
        // well below a second and the rest would matter.
        const auto value = duration(day, key + ".day_max", milliseconds(0), std::chrono::hours(24));
        if (!value) {
            return value.error();
        }
        duty.dayMax = *value;
    }
    expect.dutyCycle = duty;
    return success();
}

// The limits are independent, and one left out stays unset.
Status PlanReader::readRadio(const YAML::Node& node, const std::string& key,
                             DeviceExpectations& expect) const {
    if (const auto map = mapAt(node, key); !map) {
        return map.error();
    }
    if (const Status keys = checkKeys(node, key, {"rssi_min", "snr_margin_min", "gateways_min"});
        !keys) {
        return keys;
    }
    RadioExpectation radio;
    if (const YAML::Node rssi = node["rssi_min"]; rssi) {
        const auto value = number(rssi, key + ".rssi_min", -200, 50);
        if (!value) {
            return value.error();
        }
        radio.rssiMin = *value;
    }
    if (const YAML::Node margin = node["snr_margin_min"]; margin) {
        if (!margin.IsScalar()) {
            return fault(margin, key + ".snr_margin_min", "应为分贝值");
        }
        const auto value = parseDecibels(margin.Scalar());
        // When parsing failed, the `||` keeps the missing value from being read, and the message
        // below picks the parser's error over the range error in the same way. The sign is kept
        // here, unlike in readRegression: a margin of -3 dB is a different limit from 3 dB.
        if (!value || *value < -50 || *value > 50) {
            return fault(margin, key + ".snr_margin_min",
                         value ? margin.Scalar() + " 超出范围(-50 到 50 dB)"
                               : value.error().message);
        }
        radio.snrMarginMin = *value;
    }
    if (const YAML::Node gateways = node["gateways_min"]; gateways) {
        const auto value = count(gateways, key + ".gateways_min", 1000);
        if (!value) {
            return value.error();
        }
        radio.gatewaysMin = static_cast<std::uint32_t>(*value);
    }
    expect.radio = radio;
    return success();
}

// As with the counter, 0 is a limit of its own and a key left out sets none.
Status PlanReader::readDecode(const YAML::Node& node, const std::string& key,
                              DeviceExpectations& expect) const {
    if (const auto map = mapAt(node, key); !map) {
        return map.error();
    }
    if (const Status keys = checkKeys(node, key, {"errors", "warnings"}); !keys) {
        return keys;
    }
    DecodeExpectation decode;
    if (const YAML::Node errors = node["errors"]; errors) {
        const auto value = count(errors, key + ".errors", 1'000'000'000);
        if (!value) {
            return value.error();
        }
        decode.errors = *value;
    }
    if (const YAML::Node warnings = node["warnings"]; warnings) {
        const auto value = count(warnings, key + ".warnings", 1'000'000'000);
        if (!value) {
            return value.error();
        }
        decode.warnings = *value;
    }
    expect.decode = decode;
    return success();
}

// Shared by the values of a device and the expected value of a downlink. With `withMaxStep` false,
// max_step is refused as an unknown key, since a downlink waits for a value and does not follow
// the steps between values.
Result<ValueExpectation> PlanReader::readValue(const YAML::Node& item, const std::string& at,
                                               bool withMaxStep) const {
    if (const auto map = mapAt(item, at); !map) {
        return map.error();
    }
    if (const Status known =
            withMaxStep ? checkKeys(item, at, {"path", "range", "one_of", "equals", "max_step"})
                        : checkKeys(item, at, {"path", "range", "one_of", "equals"});
        !known) {
        return known.error();
    }
    ValueExpectation value;
    if (!item["path"]) {
        return fault(item, at + ".path", "缺少解码值的路径(如 temperature 或 sensors.0.temp)");
    }
    const auto path = text(item["path"], at + ".path");
    if (!path) {
        return path.error();
    }
    // The path is parsed once with the plan, so a bad one is a fault of the file and not of the
    // first decode. The written form is kept beside the steps for the output in planToYaml.
    auto parsed = parseValuePath(*path);
    if (!parsed) {
        return fault(item["path"], at + ".path", parsed.error().message);
    }
    value.path = *path;
    value.steps = std::move(parsed).value();
    if (const YAML::Node r = item["range"]; r) {
        // The bounds are so wide that they stand for no limit on ordinary numbers, yet an infinite
        // value would still fall outside them.
        const auto read = range(r, at + ".range", -1e300, 1e300);
        if (!read) {
            return read.error();
        }
        value.range = *read;
    }
    // For a downlink this key cannot be present here, because checkKeys has already refused it.
    if (const YAML::Node step = item["max_step"]; step) {
        const auto read = number(step, at + ".max_step", 0, 1e300);
        if (!read) {
            return read.error();
        }
        value.maxStep = *read;
    }
    // The options may be of mixed kinds, for example [1, "off", null], because scalar() decides
    // the kind of each one by itself.
    if (const YAML::Node oneOf = item["one_of"]; oneOf) {
        if (!oneOf.IsSequence() || oneOf.size() == 0) {
            return fault(oneOf, at + ".one_of", "应为至少一项的列表");
        }
        for (std::size_t j = 0; j < oneOf.size(); ++j) {
            const auto read = scalar(oneOf[j], at + ".one_of");
            if (!read) {
                return read.error();
            }
            value.oneOf.push_back(*read);
        }
    }
    if (const YAML::Node equals = item["equals"]; equals) {
        const auto read = scalar(equals, at + ".equals");
        if (!read) {
            return read.error();
        }
        value.equals = *read;
    }
    // A path alone would check nothing, so at least one test is required. Several may be given
    // together, and they are all stored.
    if (!value.range && !value.maxStep && value.oneOf.empty() && !value.equals) {
        return fault(item, at, "没有要检查的内容(range、max_step、one_of 或 equals)");
    }
    return value;
}

// Each item is built in a local and moved into the list when it is complete. The size is limited
// on both sides with one message, which also shows an example of the form.
Status PlanReader::readDownlinks(const YAML::Node& node, const std::string& key,
                                 DeviceExpectations& expect) const {
    if (!node.IsSequence() || node.size() == 0 || node.size() > PlanLimits::kMaxDownlinks) {
        return fault(node, key,
                     "应为 1 到 " + std::to_string(PlanLimits::kMaxDownlinks) +
                         " 项的列表,如 [{send: {data: {report_interval: 300}}, expect: {path: "
                         "report_interval, equals: 300}, within_uplinks: 3}]");
    }
    for (std::size_t i = 0; i < node.size(); ++i) {
        const YAML::Node item = node[i];
        const std::string at = key + "[" + std::to_string(i) + "]";
        if (const auto map = mapAt(item, at); !map) {
            return map.error();
        }
        if (const Status keys = checkKeys(
                item, at, {"send", "after_uplinks", "expect", "within_uplinks", "within"});
            !keys) {
            return keys;
        }
        DownlinkExpectation downlink;
        const YAML::Node send = item["send"];
        // The order of these tests matters: a subscript on a missing or scalar `send` makes
        // yaml-cpp throw, so IsMap comes before the lookups of "data". Further keys beside "data"
        // are reported by the check that follows.
        if (!send || !send.IsMap() || !send["data"] || !send["data"].IsMap()) {
            return fault(item, at + ".send", "应为 {data: {…}}:交给解码器 encodeDownlink 的数据");
        }
        if (const Status keys = checkKeys(send, at + ".send", {"data"}); !keys) {
            return keys;
        }
        // The data leaves the YAML tree here and travels on as JSON text, so that the plan holds
        // no yaml-cpp nodes.
        downlink.data = yamlToJson(send["data"]);
        if (const YAML::Node after = item["after_uplinks"]; after) {
            const auto value = count(after, at + ".after_uplinks", 1'000'000);
            // DownlinkSchedule compares this with a frame count that is already 1 at the first
            // frame, so a 0 would not match and the downlink would not be sent. When the key is
            // left out, the default of 1 sends it at the first frame.
            if (!value || *value == 0) {
                return value ? fault(after, at + ".after_uplinks",
                                     "至少为 1:下行经最近一帧的网关发出")
                             : value.error();
            }
            downlink.afterUplinks = static_cast<std::uint32_t>(*value);
        }
        if (!item["expect"]) {
            return fault(item, at + ".expect", "缺少期望(expect):{path: …, equals: …}");
        }
        auto value = readValue(item["expect"], at + ".expect", false);
        if (!value) {
            return value.error();
        }
        downlink.expect = std::move(*value);
        if (const YAML::Node within = item["within_uplinks"]; within) {
            const auto read = count(within, at + ".within_uplinks", 1000);
            // Zero is refused here too: with no uplinks to look at, there would be no frame in
            // which the value could appear.
            if (!read || *read == 0) {
                return read ? fault(within, at + ".within_uplinks", "至少为 1") : read.error();
            }
            downlink.withinUplinks = static_cast<std::uint32_t>(*read);
        }
        if (const YAML::Node within = item["within"]; within) {
            const auto read = duration(within, at + ".within", seconds(1), std::chrono::days(7));
            if (!read) {
                return read.error();
            }
            downlink.within = duration_cast<seconds>(*read);
        }
        // One of the two limits is needed, or the wait for the value would have no end. When both
        // are given, both are stored.
        if (!downlink.withinUplinks && !downlink.within) {
            return fault(item, at, "缺少 within_uplinks 或 within:在多少帧或多长时间内应见到");
        }
        expect.downlinks.push_back(std::move(downlink));
    }
    return success();
}

// An empty list and one that is too long get different messages, as the first needs an example and
// the second the limit. An item's index appears in the key, so the second value's faults begin
// with "…values[1]".
Status PlanReader::readValues(const YAML::Node& node, const std::string& key,
                              DeviceExpectations& expect) const {
    if (!node.IsSequence() || node.size() == 0) {
        return fault(node, key, "应为至少一项的列表,如 [{path: temperature, range: [-40, 85]}]");
    }
    if (node.size() > PlanLimits::kMaxValues) {
        return fault(node, key, "超过 " + std::to_string(PlanLimits::kMaxValues) + " 项");
    }
    for (std::size_t i = 0; i < node.size(); ++i) {
        auto value = readValue(node[i], key + "[" + std::to_string(i) + "]", true);
        if (!value) {
            return value.error();
        }
        expect.values.push_back(std::move(*value));
    }
    return success();
}

// Limits left out stay unset in the plan; RegressionLimits::orDefaults fills them in later, and
// planToYaml can still tell which ones were written.
Status PlanReader::readRegression(const YAML::Node& node, const std::string& key,
                                  Plan& plan) const {
    if (const auto map = mapAt(node, key); !map) {
        return map.error();
    }
    if (const Status keys = checkKeys(
            node, key, {"loss", "rssi_median", "snr_median", "interval_p95", "airtime", "resets"});
        !keys) {
        return keys;
    }
    RegressionLimits limits;
    if (const YAML::Node loss = node["loss"]; loss) {
        const auto value = percent(loss, key + ".loss");
        if (!value) {
            return value.error();
        }
        // percent() gives a share while this limit is in points, hence the factor: "2%" is read as
        // 0.02 and stored as 2, the same unit as the default of 2.0.
        limits.lossPercent = std::abs(*value) * 100;
    }
    const std::pair<const char*, std::optional<double>*> decibels[] = {
        {"rssi_median", &limits.rssiMedianDb},
        {"snr_median", &limits.snrMedianDb},
    };
    for (const auto& [name, field] : decibels) {
        if (const YAML::Node child = node[name]; child) {
            // A node that is not a scalar is turned into the same kind of failed result as a text
            // that does not parse, so that one branch below reports both with the key and line.
            const auto value = child.IsScalar() ? parseDecibels(child.Scalar())
                                                : Result<double>(Error{"应为分贝值"});
            if (!value) {
                return fault(child, key + "." + name, value.error().message);
            }
            *field = std::abs(*value); // "-3dB" and "3dB" both allow a drop of 3 dB
        }
    }
    // These two stay shares, unlike the loss above: "20%" is stored as 0.2.
    const std::pair<const char*, std::optional<double>*> shares[] = {
        {"interval_p95", &limits.intervalP95Share},
        {"airtime", &limits.airtimeShare},
    };
    for (const auto& [name, field] : shares) {
        if (const YAML::Node child = node[name]; child) {
            const auto value = percent(child, key + "." + name);
            if (!value) {
                return value.error();
            }
            *field = std::abs(*value);
        }
    }
    if (const YAML::Node resets = node["resets"]; resets) {
        const auto value = count(resets, key + ".resets", 1'000'000);
        if (!value) {
            return value.error();
        }
        limits.resets = *value;
    }
    plan.regression = limits;
    return success();
}

} // namespace

// Syntax errors come back from parseYaml as a result, already with the file name. The text need
// only live until the return: the view of it is held by the temporary reader, and the plan has its
// own strings.
Result<Plan> parsePlan(std::string_view text, const std::string& fileName) {
    const Result<YAML::Node> root = parseYaml(text, fileName);
    if (!root) {
        return root.error();
    }
    // The guard is for what yaml-cpp throws while the tree is read, such as a lookup on a node of
    // the wrong kind, so that callers have one way of failing to handle.
    try {
        return PlanReader(fileName, text).read(*root);
    } catch (const YAML::Exception& e) {
        // yaml-cpp reports by exception; here it becomes the one error of the file.
        return Error{fileName + ":" + std::to_string(e.mark.line + 1) +
                     ": 不是有效的 YAML:" + e.msg};
    }
}

// The path doubles as the file name in the messages, so a fault shows the path as the caller gave
// it.
Result<Plan> readPlanFile(const std::string& path) {
    const auto text = readPlanText(path);
    if (!text) {
        return text.error();
    }
    return parsePlan(*text, path);
}

Result<std::string> readPlanText(const std::string& path) {
    // The reason in Chinese when the file cannot be opened at all.
    if (struct stat info{}; ::stat(path.c_str(), &info) != 0) {
        // errno belongs to the stat call just above, so no other system call may be put between
        // the two.
        return fileError("无法打开测试计划", path, errno);
    }
    const auto text = readRegularFile(path, PlanLimits::kMaxFileBytes);
    if (!text) {
        // The two known kinds get a message about test plans but keep their ErrorKind, so a caller
        // can still tell them apart. Other errors pass through unchanged. The "1 MB" is fixed in
        // the text and has to be changed together with PlanLimits::kMaxFileBytes.
        if (text.error().is(ErrorKind::TooLarge)) {
            return Error{path + ": 测试计划大于 1 MB,不予读取", ErrorKind::TooLarge};
        }
        if (text.error().is(ErrorKind::NotRegularFile)) {
            return Error{path + ": 不是普通文件", ErrorKind::NotRegularFile};
        }
        return text.error();
    }
    return text;
}

} // namespace ambrel

namespace ambrel {

namespace {

// Uses whole seconds where that loses nothing and milliseconds otherwise: 90,000 ms is written
// "90s" and 1500 ms "1500ms". Minutes and hours are not used, so a plan that said 30m is written
// back as 1800s.
std::string durationYaml(std::chrono::milliseconds duration) {
    if (duration.count() % 1000 != 0) {
        return std::to_string(duration.count()) + "ms";
    }
    return std::to_string(duration.count() / 1000) + "s";
}

// The reverse of PlanReader::percent: a share of 0.1 is written "10%". It must not be given a
// value that is already in points.
std::string percentYaml(double share) {
    return numberText(share * 100, 4) + "%";
}

// Mirrors PlanReader::range: equal ends are written as one number, different ones as [low, high].
// The exact comparison is sound because range() stores the same double in both ends for a single
// number.
void emitRange(YAML::Emitter& out, const NumberRange& range) {
    if (range.low == range.high) {
        out << numberText(range.low, 6);
        return;
    }
    out << YAML::Flow << YAML::BeginSeq << numberText(range.low, 6) << numberText(range.high, 6)
        << YAML::EndSeq;
}

// Text is quoted so that "300" or "true" is read back as text and not as a number or a bool. The
// other kinds are written plainly from `text`, which for a number is its original spelling, so no
// digits are lost to formatting.
void emitScalar(YAML::Emitter& out, const PlanScalar& scalar) {
    if (scalar.kind == PlanScalar::Kind::Text) {
        out << YAML::DoubleQuoted << scalar.text;
    } else {
        out << scalar.text;
    }
}

// Each value is one flow map, which keeps it on a single line of the list. The path is quoted
// because a plain null or ~ would be read back as a null node, which PlanReader::text refuses.
void emitValues(YAML::Emitter& out, const std::vector<ValueExpectation>& values) {
    out << YAML::Key << "values" << YAML::Value << YAML::BeginSeq;
    for (const ValueExpectation& value : values) {
        out << YAML::Flow << YAML::BeginMap << YAML::Key << "path" << YAML::Value
            << YAML::DoubleQuoted << value.path;
        if (value.range) {
            out << YAML::Key << "range" << YAML::Value;
            emitRange(out, *value.range);
        }
        if (value.maxStep) {
            out << YAML::Key << "max_step" << YAML::Value << numberText(*value.maxStep, 6);
        }
        if (!value.oneOf.empty()) {
            out << YAML::Key << "one_of" << YAML::Value << YAML::Flow << YAML::BeginSeq;
            for (const PlanScalar& option : value.oneOf) {
                emitScalar(out, option);
            }
            out << YAML::EndSeq;
        }
        if (value.equals) {
            out << YAML::Key << "equals" << YAML::Value;
            emitScalar(out, *value.equals);
        }
        out << YAML::EndMap;
    }
    out << YAML::EndSeq;
}

// Writes the keys that readDownlinks takes. max_step is absent because a downlink's expectation is
// not allowed to have one. after_uplinks is written even when it is the default of 1.
void emitDownlinks(YAML::Emitter& out, const std::vector<DownlinkExpectation>& downlinks) {
    out << YAML::Key << "downlinks" << YAML::Value << YAML::BeginSeq;
    for (const DownlinkExpectation& downlink : downlinks) {
        // JSON is readable as YAML, so the stored data is loaded again and written as a nested
        // map. Writing the string itself would give one scalar, and readDownlinks requires `data`
        // to be a map.
        out << YAML::BeginMap << YAML::Key << "send" << YAML::Value << YAML::Flow << YAML::BeginMap
            << YAML::Key << "data" << YAML::Value << YAML::Load(downlink.data) << YAML::EndMap;
        out << YAML::Key << "after_uplinks" << YAML::Value << downlink.afterUplinks;
        out << YAML::Key << "expect" << YAML::Value << YAML::Flow << YAML::BeginMap << YAML::Key
            << "path" << YAML::Value << YAML::DoubleQuoted << downlink.expect.path;
        if (downlink.expect.range) {
            out << YAML::Key << "range" << YAML::Value;
            emitRange(out, *downlink.expect.range);
        }
        if (!downlink.expect.oneOf.empty()) {
            out << YAML::Key << "one_of" << YAML::Value << YAML::Flow << YAML::BeginSeq;
            for (const PlanScalar& option : downlink.expect.oneOf) {
                emitScalar(out, option);
            }
            out << YAML::EndSeq;
        }
        if (downlink.expect.equals) {
            out << YAML::Key << "equals" << YAML::Value;
            emitScalar(out, *downlink.expect.equals);
        }
        out << YAML::EndMap;
        if (downlink.withinUplinks) {
            out << YAML::Key << "within_uplinks" << YAML::Value << *downlink.withinUplinks;
        }
        if (downlink.within) {
            out << YAML::Key << "within" << YAML::Value
                << std::to_string(downlink.within->count()) + "s";
        }
        out << YAML::EndMap;
    }
    out << YAML::EndSeq;
}

// Writes the sections that are set, under the same keys that readExpectations looks up; a key
// changed on one side must be changed on the other. A section that is set but has no limits is
// still written, as an empty map, so that it stays set when the plan is read again.
void emitExpectations(YAML::Emitter& out, const DeviceExpectations& e) {
    out << YAML::BeginMap;
    if (e.interval) {
        out << YAML::Key << "interval" << YAML::Value << YAML::Flow << YAML::BeginMap << YAML::Key
            << "nominal" << YAML::Value
            << durationYaml(
                   std::chrono::duration_cast<std::chrono::milliseconds>(e.interval->nominal))
            << YAML::Key << "tolerance" << YAML::Value << percentYaml(e.interval->tolerance)
            << YAML::EndMap;
    }
    if (e.silence) {
        out << YAML::Key << "silence" << YAML::Value << YAML::Flow << YAML::BeginMap << YAML::Key
            << "max" << YAML::Value
            << durationYaml(std::chrono::duration_cast<std::chrono::milliseconds>(e.silence->max))
            << YAML::EndMap;
    }
    if (e.counter) {
        out << YAML::Key << "fcnt" << YAML::Value << YAML::Flow << YAML::BeginMap;
        if (e.counter->maxGap) {
            out << YAML::Key << "max_gap" << YAML::Value << *e.counter->maxGap;
        }
        if (e.counter->resets) {
            out << YAML::Key << "resets" << YAML::Value << *e.counter->resets;
        }
        if (e.counter->duplicates) {
            out << YAML::Key << "duplicates" << YAML::Value << *e.counter->duplicates;
        }
        out << YAML::EndMap;
    }
    // The loss is already in percent points and the reader takes a plain number, so neither the
    // factor of 100 nor a "%" is applied.
    if (e.loss) {
        out << YAML::Key << "loss" << YAML::Value << YAML::Flow << YAML::BeginMap << YAML::Key
            << "max_percent" << YAML::Value << numberText(e.loss->maxPercent, 6) << YAML::EndMap;
    }
    // An empty list means that ports are not judged, so the key is left out; writing "ports: []"
    // would be refused on reading.
    if (!e.ports.empty()) {
        out << YAML::Key << "ports" << YAML::Value << YAML::Flow << e.ports;
    }
    if (!e.payloadSize.empty()) {
        out << YAML::Key << "payload_size" << YAML::Value << YAML::Flow << YAML::BeginMap;
        // The map is ordered by port, so the output is sorted whatever order the plan was written
        // in.
        for (const auto& [port, range] : e.payloadSize) {
            out << YAML::Key << port << YAML::Value;
            emitRange(out, range);
        }
        out << YAML::EndMap;
    }
    if (e.dataRate) {
        out << YAML::Key << "datarate" << YAML::Value << YAML::Flow << YAML::BeginMap;
        // Just the rates as written go out. loraRates and allowsOther are derived from them and
        // are built again when the plan is read. An empty list is left out because the reader
        // refuses one.
        if (!e.dataRate->allowed.empty()) {
            out << YAML::Key << "allowed" << YAML::Value << YAML::Flow << e.dataRate->allowed;
        }
        if (e.dataRate->adr) {
            out << YAML::Key << "adr" << YAML::Value << (*e.dataRate->adr ? "true" : "false");
        }
        out << YAML::EndMap;
    }
    if (e.channels) {
        out << YAML::Key << "channels" << YAML::Value << YAML::Flow << YAML::BeginMap;
        if (!e.channels->mustUse.empty()) {
            out << YAML::Key << "must_use" << YAML::Value << YAML::Flow << YAML::BeginSeq;
            for (const double mhz : e.channels->mustUse) {
                out << numberText(mhz, 6);
            }
            out << YAML::EndSeq;
        }
        if (e.channels->maxShare) {
            out << YAML::Key << "max_share" << YAML::Value << percentYaml(*e.channels->maxShare);
        }
        out << YAML::EndMap;
    }
    if (e.dutyCycle) {
        out << YAML::Key << "duty_cycle" << YAML::Value << YAML::Flow << YAML::BeginMap;
        // The hour's limit is a share and goes through percentYaml, while the day's is a duration
        // and may come out in milliseconds.
        if (e.dutyCycle->hourMax) {
            out << YAML::Key << "hour_max" << YAML::Value << percentYaml(*e.dutyCycle->hourMax);
        }
        if (e.dutyCycle->dayMax) {
            out << YAML::Key << "day_max" << YAML::Value << durationYaml(*e.dutyCycle->dayMax);
        }
        out << YAML::EndMap;
    }
    if (e.radio) {
        out << YAML::Key << "radio" << YAML::Value << YAML::Flow << YAML::BeginMap;
        if (e.radio->rssiMin) {
            out << YAML::Key << "rssi_min" << YAML::Value << numberText(*e.radio->rssiMin, 6);
        }
        if (e.radio->snrMarginMin) {
            out << YAML::Key << "snr_margin_min" << YAML::Value
                << numberText(*e.radio->snrMarginMin, 6);
        }
        if (e.radio->gatewaysMin) {
            out << YAML::Key << "gateways_min" << YAML::Value << *e.radio->gatewaysMin;
        }
        out << YAML::EndMap;
    }
    if (e.decode) {
        out << YAML::Key << "decode" << YAML::Value << YAML::Flow << YAML::BeginMap;
        if (e.decode->errors) {
            out << YAML::Key << "errors" << YAML::Value << *e.decode->errors;
        }
        if (e.decode->warnings) {
            out << YAML::Key << "warnings" << YAML::Value << *e.decode->warnings;
        }
        out << YAML::EndMap;
    }
    // As with the ports, an empty list has to be left out, since readValues and readDownlinks both
    // refuse a list without items.
    if (!e.values.empty()) {
        emitValues(out, e.values);
    }
    if (!e.downlinks.empty()) {
        emitDownlinks(out, e.downlinks);
    }
    out << YAML::EndMap;
}

} // namespace

// Settings that are unset or empty are left out, so reading the text again gives them their
// defaults. Comments and layout of a file that the plan came from are not part of Plan and do not
// appear.
std::string planToYaml(const Plan& plan) {
    YAML::Emitter out;
    out << YAML::BeginMap;
    if (!plan.name.empty()) {
        out << YAML::Key << "name" << YAML::Value << plan.name;
    }
    if (plan.duration) {
        out << YAML::Key << "duration" << YAML::Value
            << durationYaml(std::chrono::duration_cast<std::chrono::milliseconds>(*plan.duration));
    }
    // Written just when it differs from the default, so a plan that spelled out 1s comes back
    // without the key and with the same meaning.
    if (plan.downlinkInterval != Plan::kDefaultDownlinkInterval) {
        out << YAML::Key << "downlink_interval" << YAML::Value
            << durationYaml(
                   std::chrono::duration_cast<std::chrono::milliseconds>(plan.downlinkInterval));
    }
    out << YAML::Key << "devices" << YAML::Value << YAML::BeginSeq;
    for (const PlanDevice& device : plan.devices) {
        out << YAML::BeginMap << YAML::Key << "eui" << YAML::Value;
        // The star has to be quoted: a plain * begins an alias in YAML, and the text could not be
        // read back.
        if (device.everyDevice()) {
            out << YAML::DoubleQuoted << "*";
        } else if (device.euis.size() == 1) {
            // One EUI is written as a scalar and several as a list, the two forms readDevice
            // accepts. The quotes keep an EUI made of digits alone from looking like a number.
            out << YAML::DoubleQuoted << device.euis.front();
        } else {
            out << YAML::Flow << YAML::BeginSeq;
            for (const std::string& eui : device.euis) {
                out << YAML::DoubleQuoted << eui;
            }
            out << YAML::EndSeq;
        }
        if (!device.name.empty()) {
            out << YAML::Key << "name" << YAML::Value << device.name;
        }
        out << YAML::Key << "expect" << YAML::Value;
        emitExpectations(out, device.expect);
        out << YAML::EndMap;
    }
    out << YAML::EndSeq;
    if (plan.regression) {
        const RegressionLimits& limits = *plan.regression;
        out << YAML::Key << "regression" << YAML::Value << YAML::Flow << YAML::BeginMap;
        if (limits.lossPercent) {
            // This limit is already in points, so it gets its "%" without percentYaml: 2 is
            // written "2%". The interval and airtime limits below are shares, and for them
            // percentYaml turns 0.2 into "20%".
            out << YAML::Key << "loss" << YAML::Value << numberText(*limits.lossPercent, 4) + "%";
        }
        if (limits.rssiMedianDb) {
            out << YAML::Key << "rssi_median" << YAML::Value
                << numberText(*limits.rssiMedianDb, 4) + "dB";
        }
        if (limits.snrMedianDb) {
            out << YAML::Key << "snr_median" << YAML::Value
                << numberText(*limits.snrMedianDb, 4) + "dB";
        }
        if (limits.intervalP95Share) {
            out << YAML::Key << "interval_p95" << YAML::Value
                << percentYaml(*limits.intervalP95Share);
        }
        if (limits.airtimeShare) {
            out << YAML::Key << "airtime" << YAML::Value << percentYaml(*limits.airtimeShare);
        }
        // A limit of 0 is written as well, because the test is whether the limit is set and not
        // whether it is above zero.
        if (limits.resets) {
            out << YAML::Key << "resets" << YAML::Value << *limits.resets;
        }
        out << YAML::EndMap;
    }
    out << YAML::EndMap;
    // The emitter owns its buffer, so the text is copied before `out` goes away. The newline ends
    // the last line of the file, which the emitter leaves open.
    return std::string(out.c_str()) + "\n";
}

} // namespace ambrel
