/*
 * Turns a DeviceLink into one table row: a column list gives each cell its text, mostly with a
 * number beside it, and two row functions give the tooltips and the red cells. table() joins the
 * three in a single LinkTable made on first use. The row functions find their columns by title,
 * not by position, so the title constants tie the parts together. The duty cycle's text, its bare
 * number and its tooltip share one plausibility check, so they agree on when to withhold the
 * percentage.
 */
#include "app/statistics/DeviceLinkTable.h"

#include "app/statistics/StatText.h"

#include <QColor>
#include <QStringList>
#include <algorithm>

namespace ambrel {
namespace {

// The duty cycle's hour is full once the device's frames span an hour.
bool hourObserved(const DeviceLink& device) {
    // Inclusive: first and last frames exactly kSpan apart already count as a full hour.
    return device.latest - device.earliest >= AirtimeWindow::kSpan;
}

// More than the whole hour on air cannot be: the frames' times are not real (a file whose lines
// carry no time of reception).
bool dutyCycleTrusted(const DeviceLink& device) {
    // The ratio is 1 for a whole hour on air, so exactly 1 still passes and 1.01 does not.
    return device.radio.lastHour.dutyCycle() <= 1;
}

// The plausibility check comes first, so an impossible ratio shows neither a percentage nor a
// mark. Otherwise the marks add up: 0.0123 gives "1.23%", then the over-limit mark, then the
// short-observation mark, as each applies. LinkStatisticsWindow::widenForMarks() measures the
// longest such text, so a new or longer mark needs a change there too.
QString dutyCycleText(const DeviceLink& device) {
    if (!dutyCycleTrusted(device)) {
        return QStringLiteral("— 时间不可信");
    }
    QString text = QStringLiteral("%1%").arg(100 * device.radio.lastHour.dutyCycle(), 0, 'f', 2);
    if (device.radio.overDutyCycle()) {
        text += QStringLiteral(" 超限");
    }
    if (!hourObserved(device)) {
        text += QStringLiteral(" · 观察不足 1 小时");
    }
    return text;
}

// Bare seconds with three decimals and no unit, for the columns whose second title names the unit:
// 1234567 microseconds become "1.235".
QString secondsNumber(std::chrono::microseconds time) {
    return QString::number(std::chrono::duration<double>(time).count(), 'f', 3);
}

// The columns an engineer reads first come first: frames, loss, time on air, duty cycle.
std::vector<StatColumn<DeviceLink>> deviceColumns() {
    using D = DeviceLink;
    const auto seconds = [](WallSeconds t) {
        return static_cast<double>(t.time_since_epoch().count());
    };
    // The column lambdas capture this by value because they live on in the static table after
    // deviceColumns() has returned; a reference would dangle.
    const auto micros = [](std::chrono::microseconds time) {
        return static_cast<double>(time.count());
    };
    // The EUI must stay first: the statistics window freezes column 0 and reads the charted
    // device's EUI from cell 0. Text-only columns pass {} in place of the number. Where a device
    // has no reading, the number is -1e9 for RSSI and SNR and -1 for the interval, below real
    // values, while the RSSI and SNR extremes leave their text empty.
    return {
        {"终端EUI", [](const D& d) { return fromUtf8(d.devEui); }, {}},
        {"帧数", [](const D& d) { return QString::number(d.frames); },
         [](const D& d) { return static_cast<double>(d.frames); }},
        {"丢失", [](const D& d) { return QString::number(d.lost); },
         [](const D& d) { return static_cast<double>(d.lost); }},
        {"丢失率%", [](const D& d) { return QString::number(d.lossPercent(), 'f', 2); },
         [](const D& d) { return d.lossPercent(); }},
        {"空中时间", [](const D& d) { return secondsText(d.radio.airtime); },
         [micros](const D& d) { return micros(d.radio.airtime); }, "空中时间(秒)",
         [](const D& d) { return secondsNumber(d.radio.airtime); }},
        {"1小时空中时间", [](const D& d) { return secondsText(d.radio.lastHour.total()); },
         [micros](const D& d) { return micros(d.radio.lastHour.total()); }, "1小时空中时间(秒)",
         [](const D& d) { return secondsNumber(d.radio.lastHour.total()); }},
        {DeviceLinkTable::kDutyCycleTitle, dutyCycleText,
         [](const D& d) { return d.radio.lastHour.dutyCycle(); }, "占空比%(1小时)",
         [](const D& d) {
             // Empty rather than a wrong figure when the ratio is impossible; otherwise percent
             // without its sign, so 0.01234 gives "1.234". The column's number stays the raw ratio
             // in both cases.
             return dutyCycleTrusted(d)
                        ? QString::number(100 * d.radio.lastHour.dutyCycle(), 'f', 3)
                        : QString();
         }},
        {DeviceLinkTable::kTodayTitle,
         [](const D& d) {
             // Both texts go in with one arg() call, so nothing in the first can be mistaken for
             // the second's place marker.
             const QString text = QStringLiteral("%1 / %2").arg(
                 secondsText(d.radio.airtimeToday), secondsText(DeviceRadio::kDailyBudget));
             return d.radio.overDailyBudget() ? text + QStringLiteral(" 超限") : text;
         },
         [micros](const D& d) { return micros(d.radio.airtimeToday); }, "今日空中时间(秒)",
         [](const D& d) { return secondsNumber(d.radio.airtimeToday); }},
        {"平均间隔(秒)", [](const D& d) { return figureText(d.meanInterval()); },
         [](const D& d) { return d.meanInterval().value_or(-1); }},
        {"首次", [](const D& d) { return d.frames ? timeText(d.firstSeen) : QString(); },
         [seconds](const D& d) { return seconds(d.firstSeen); }},
        {"最近", [](const D& d) { return d.frames ? timeText(d.lastSeen) : QString(); },
         [seconds](const D& d) { return seconds(d.lastSeen); }},
        {"计数范围",
         [](const D& d) { return QStringLiteral("%1–%2").arg(d.firstCounter).arg(d.lastCounter); },
         [](const D& d) { return static_cast<double>(d.lastCounter); }},
        {"重复", [](const D& d) { return QString::number(d.duplicates); },
         [](const D& d) { return static_cast<double>(d.duplicates); }},
        {"计数重置", [](const D& d) { return QString::number(d.resets); },
         [](const D& d) { return static_cast<double>(d.resets); }},
        {"RSSI最小",
         [](const D& d) { return d.rssi.count ? figureText(d.rssi.min, 0) : QString(); },
         [](const D& d) { return d.rssi.count ? d.rssi.min : -1e9; }, "RSSI最小(dBm)"},
        {"RSSI平均", [](const D& d) { return figureText(d.rssi.mean()); },
         [](const D& d) { return d.rssi.mean().value_or(-1e9); }, "RSSI平均(dBm)"},
        {"RSSI最大",
         [](const D& d) { return d.rssi.count ? figureText(d.rssi.max, 0) : QString(); },
         [](const D& d) { return d.rssi.count ? d.rssi.max : -1e9; }, "RSSI最大(dBm)"},
        {"SNR最小", [](const D& d) { return d.snr.count ? figureText(d.snr.min) : QString(); },
         [](const D& d) { return d.snr.count ? d.snr.min : -1e9; }, "SNR最小(dB)"},
        {"SNR平均", [](const D& d) { return figureText(d.snr.mean()); },
         [](const D& d) { return d.snr.mean().value_or(-1e9); }, "SNR平均(dB)"},
        {"SNR最大", [](const D& d) { return d.snr.count ? figureText(d.snr.max) : QString(); },
         [](const D& d) { return d.snr.count ? d.snr.max : -1e9; }, "SNR最大(dB)"},
        {"网关数", [](const D& d) { return QString::number(d.gateways.size()); },
         [](const D& d) { return static_cast<double>(d.gateways.size()); }},
        {"最近网关", [](const D& d) { return fromUtf8(d.lastGateway); }, {}},
        {"扩频因子",
         [](const D& d) { return spreadingFactorText(d.radio.framesPerSpreadingFactor); },
         {}},
        {"频率", [](const D& d) { return countsText(d.radio.framesPerFrequency, frequencyName); },
         [](const D& d) { return static_cast<double>(d.radio.framesPerFrequency.size()); }},
        {"下行", [](const D& d) { return QString::number(d.radio.downlinks); },
         [](const D& d) { return static_cast<double>(d.radio.downlinks); }},
        {"下行空中时间", [](const D& d) { return secondsText(d.radio.downlinkAirtime); },
         [micros](const D& d) { return micros(d.radio.downlinkAirtime); }, "下行空中时间(秒)",
         [](const D& d) { return secondsNumber(d.radio.downlinkAirtime); }},
    };
}


// The gateways that heard a device, the first kMaxListedGateways by name, then their count.
QString gatewaysText(const DeviceLink& device, const LinkStatistics& statistics) {
    // The device holds indexes into statistics.gateways(), resolved here to names. These are
    // views, not copies, so the statistics must not change before the lines are built.
    std::vector<std::string_view> names;
    names.reserve(device.gateways.size());
    device.gateways.forEach(
        [&](std::size_t gateway) { names.push_back(statistics.gateways()[gateway].gatewayEui); });
    // Only the names to be listed are put in order; those behind them stay unsorted. With no
    // gateways this is 0 and the tooltip text comes out empty.
    const std::size_t listed = std::min(names.size(), DeviceLinkTable::kMaxListedGateways);
    std::partial_sort(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(listed),
                      names.end());
    QStringList lines;
    for (std::size_t i = 0; i < listed; ++i) {
        lines << fromUtf8(names[i]);
    }
    // The closing line gives the total, not the remainder: 25 gateways show 20 names and then "共
    // 25 个网关".
    if (names.size() > listed) {
        lines << QStringLiteral("…共 %1 个网关").arg(names.size());
    }
    return lines.join(QLatin1Char('\n'));
}

// Follows the same order of checks as dutyCycleText(), so the tooltip explains what the cell
// shows. The limit is printed without decimals, so a fractional percentage would appear rounded.
QString dutyCycleTip(const DeviceLink& device) {
    if (!dutyCycleTrusted(device)) {
        return QStringLiteral("一小时内的空中时间 %1 超过了一小时:这些帧的接收时间不可信。")
            .arg(secondsText(device.radio.lastHour.total()));
    }
    const QString text =
        QStringLiteral("该终端最近一帧之前一小时内的空中时间 %1,占一小时的 %2%;限值 %3%。")
            .arg(secondsText(device.radio.lastHour.total()))
            .arg(100 * device.radio.lastHour.dutyCycle(), 0, 'f', 2)
            .arg(100 * DeviceRadio::kDutyCycleLimit, 0, 'f', 0);
    // While the frames span less than the window, new ones add to the sum before old ones drop
    // out, hence the warning that the figure may still rise.
    return hourObserved(device)
               ? text
               : text + QStringLiteral("\n它的帧只跨越 %1,还不满一小时:占空比可能还会上升。")
                            .arg(secondsText(device.latest - device.earliest));
}

// The gateways in every cell's tooltip but the duty cycle's and the day's, which explain them.
QStringList deviceToolTips(const DeviceLink& device, const LinkStatistics& statistics) {
    // Returns one tip per column, so a tip's place in the list is its column. Every place is
    // filled with the gateways first, then two are replaced.
    const LinkTable<DeviceLink>& table = DeviceLinkTable::table();
    QStringList tips;
    const QString gateways = gatewaysText(device, statistics);
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
        tips << gateways;
    }
    tips[table.columnOf(DeviceLinkTable::kDutyCycleTitle)] = dutyCycleTip(device);
    tips[table.columnOf(DeviceLinkTable::kTodayTitle)] =
        QStringLiteral("该终端今天(本地时间)的空中时间 %1;每日预算 %2。")
            .arg(secondsText(device.radio.airtimeToday), secondsText(DeviceRadio::kDailyBudget));
    return tips;
}

// Bit n stands for column n, so a flagged column must have an index below 64. With the duty cycle
// at column 6 and the day at column 7, a device over both limits gives 64 + 128 = 192. The
// positions are looked up once, at the first call, and kept.
std::uint64_t redCells(const DeviceLink& device) {
    static const int dutyColumn = DeviceLinkTable::table().columnOf(DeviceLinkTable::kDutyCycleTitle);
    static const int todayColumn = DeviceLinkTable::table().columnOf(DeviceLinkTable::kTodayTitle);
    std::uint64_t red = 0;
    if (device.radio.overDutyCycle()) {
        red |= std::uint64_t{1} << dutyColumn;
    }
    if (device.radio.overDailyBudget()) {
        red |= std::uint64_t{1} << todayColumn;
    }
    return red;
}

} // namespace

// Built at the first call and shared from then on. deviceToolTips and redCells call table()
// themselves, so they may run only once this object is complete, not while it is being
// constructed.
const LinkTable<DeviceLink>& DeviceLinkTable::table() {
    static const LinkTable<DeviceLink> table{deviceColumns(), deviceToolTips, redCells};
    return table;
}

} // namespace ambrel
