/*
 * Formats figures as short cell texts. Lists of counts leave out what does not apply, join the
 * rest with " · " and group digits by the default locale.
 */
#include "app/statistics/StatText.h"

#include <QLocale>
#include <QStringList>
#include <algorithm>
#include <vector>

namespace ambrel {
namespace {

QString count(std::uint64_t n) {
    return QLocale().toString(static_cast<qulonglong>(n));
}

} // namespace

QString secondsText(std::chrono::microseconds time) {
    return QStringLiteral("%1 秒").arg(std::chrono::duration<double>(time).count(), 0, 'f', 2);
}

// Slots 5 to 12 are written as SF5 to SF12 and slot 0 comes last as "其他"; slots 1 to 4 are not
// shown, and zero counts are skipped.
QString spreadingFactorText(const std::array<std::uint32_t, 13>& framesPerSpreadingFactor) {
    QStringList parts;
    for (std::size_t sf = 5; sf < framesPerSpreadingFactor.size(); ++sf) {
        if (framesPerSpreadingFactor[sf] > 0) {
            parts << QStringLiteral("SF%1 %2").arg(sf).arg(count(framesPerSpreadingFactor[sf]));
        }
    }
    if (framesPerSpreadingFactor[0] > 0) {
        parts << QStringLiteral("其他 %1").arg(count(framesPerSpreadingFactor[0]));
    }
    return parts.join(QStringLiteral(" · "));
}

QString countsText(const FrameCounts& counts, QString (*name)(std::int64_t), std::size_t shown) {
    // Copied to a vector because the pairs have to be sorted by key before the first `shown` are
    // taken. Ten keys with `shown` at 8 give eight parts and then "…共 10 个".
    std::vector<std::pair<std::int64_t, std::uint64_t>> sorted(counts.begin(), counts.end());
    std::sort(sorted.begin(), sorted.end());
    QStringList parts;
    for (std::size_t i = 0; i < sorted.size() && i < shown; ++i) {
        parts << QStringLiteral("%1 %2").arg(name(sorted[i].first), count(sorted[i].second));
    }
    if (sorted.size() > shown) {
        parts << QStringLiteral("…共 %1 个").arg(sorted.size());
    }
    return parts.join(QStringLiteral(" · "));
}

// 471900 becomes "471.900 MHz".
QString frequencyName(std::int64_t kilohertz) {
    return QStringLiteral("%1 MHz").arg(static_cast<double>(kilohertz) / 1000, 0, 'f', 3);
}

QString channelName(std::int64_t channel) {
    return QStringLiteral("信道%1").arg(channel);
}

} // namespace ambrel
