#pragma once

#include "core/QtText.h"
#include "core/Time.h"

#include <QString>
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

} // namespace ambrel
