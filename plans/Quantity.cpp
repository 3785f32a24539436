/*
 * Turns the quantities a user writes, such as "1.5h" or "10%", into numbers, and numbers back into
 * short text for reports. The parsers share one step that cuts the trimmed text into a finite
 * number and the unit behind it; each then accepts just its own units and quotes the input in its
 * error. In the other direction durationText picks a unit by size and leaves the digits to
 * numberText. Nothing here keeps state between calls.
 */
#include "plans/Quantity.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <utility>

namespace ambrel {

namespace {

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// The number at the start of `text` and what follows it.
struct Split {
    double number = 0;
    std::string_view unit;
};

Result<Split> splitNumber(std::string_view text) {
    text = trimmed(text);
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1); // from_chars takes no plus sign
    }
    double number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // from_chars also reads "inf" and "nan", hence the test for a finite number.
    if (error != std::errc() || !std::isfinite(number)) {
        return Error{"不是数字"};
    }
    // `end` points into `text`, so the difference is an offset: "600 s" gives 600 and, once
    // trimmed, "s".
    return Split{number, trimmed(text.substr(static_cast<std::size_t>(end - text.data())))};
}

} // namespace

Result<double> parseNumber(std::string_view text) {
    const auto split = splitNumber(text);
    if (!split || !split->unit.empty()) {
        return Error{"“" + std::string(text) + "”不是数字"};
    }
    return split->number;
}

Result<std::chrono::milliseconds> parseDuration(std::string_view text) {
    static constexpr std::array<std::pair<std::string_view, double>, 9> kUnits{{
        {"", 1000.0},
        {"ms", 1.0},
        {"s", 1000.0},
        {"min", 60'000.0},
        {"m", 60'000.0},
        {"h", 3'600'000.0},
        {"d", 86'400'000.0},
        {"秒", 1000.0},
        {"分钟", 60'000.0},
    }};
    const auto split = splitNumber(text);
    const Error wrong{"“" + std::string(text) + "”不是时长(写成 600s、30m、2h 或 1d)"};
    if (!split) {
        return wrong;
    }
    for (const auto& [unit, factor] : kUnits) {
        if (split->unit == unit) {
            const double millis = split->number * factor;
            // Checked before rounding, since llround cannot return a value beyond its integer
            // type. "1.5h" is 1.5 × 3,600,000 = 5,400,000 ms, far below the limit.
            if (std::abs(millis) > 1e15) {
                return Error{"时长“" + std::string(text) + "”超出范围"};
            }
            return std::chrono::milliseconds(std::llround(millis));
        }
    }
    return wrong;
}

Result<double> parsePercent(std::string_view text) {
    const auto split = splitNumber(text);
    if (!split || split->unit != "%") {
        return Error{"“" + std::string(text) + "”不是百分数(写成 10%)"};
    }
    // The share is not held to 0–1: "150%" gives 1.5.
    return split->number / 100.0;
}

Result<double> parseDecibels(std::string_view text) {
    const auto split = splitNumber(text);
    if (!split || (split->unit != "dB" && split->unit != "db" && !split->unit.empty())) {
        return Error{"“" + std::string(text) + "”不是分贝值(写成 -3dB)"};
    }
    return split->number;
}

std::string numberText(double value, int decimals) {
    // to_chars prints the same digits as printf's %.*f, exactly rounded, several times faster:
    // the verdicts of a million devices are made of such texts.
    char buffer[64];
    const auto [end, error] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    // A very large value needs more than 64 characters in fixed notation; to_string then finds its
    // own room, with six decimals.
    std::string text = error == std::errc() ? std::string(buffer, end) : std::to_string(value);
    // Zeros go only behind a point, or 100 would shrink to 1. The loop stops at the point at the
    // latest.
    if (text.find('.') != std::string::npos) {
        while (text.back() == '0') {
            text.pop_back();
        }
        if (text.back() == '.') {
            text.pop_back();
        }
    }
    // -0.001 with two decimals prints as "-0.00", which the stripping above leaves as "-0".
    return text == "-0" ? "0" : text;
}

// From seconds on, a unit holds until two of the next are reached: 119 s stays in seconds, 150 s
// is "2.5 min", 7200 s is "2 h". The sign plays no part in the choice.
std::string durationText(std::chrono::milliseconds duration) {
    const double seconds = std::chrono::duration<double>(duration).count();
    if (std::abs(seconds) < 1) {
        return numberText(seconds * 1000, 0) + " ms";
    }
    if (std::abs(seconds) < 120) {
        return numberText(seconds, 1) + " s";
    }
    if (std::abs(seconds) < 7200) {
        return numberText(seconds / 60, 1) + " min";
    }
    if (std::abs(seconds) < 172'800) {
        return numberText(seconds / 3600, 1) + " h";
    }
    return numberText(seconds / 86'400, 1) + " d";
}

} // namespace ambrel
