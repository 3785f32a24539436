#pragma once

#include "core/QtText.h"
#include "core/Time.h"
#include "stats/RadioUsage.h"

#include <QString>
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>

namespace ambrel {

// Texts of the statistics tables.

inline QString timeText(WallSeconds time) {
    return fromUtf8(localTimeText(time));
}

// A figure with `decimals` decimals, or nothing.
inline QString figureText(std::optional<double> value, int decimals = 1) {
    return value ? QString::number(*value, 'f', decimals) : QString();
}

// "12.35 秒"
QString secondsText(std::chrono::microseconds time);

// "SF7 1,204 · SF9 3", spreading factors in order; frames without a LoRa rate as "其他".
QString spreadingFactorText(const std::array<std::uint32_t, 13>& framesPerSpreadingFactor);

// Counts by key in key order, each key written by `name`, at most `shown` of them and then the
// number of keys in all: "471.9 MHz 12 · 472.1 MHz 3".
QString countsText(const FrameCounts& counts, QString (*name)(std::int64_t), std::size_t shown = 8);

QString frequencyName(std::int64_t kilohertz);
QString channelName(std::int64_t channel);

} // namespace ambrel
