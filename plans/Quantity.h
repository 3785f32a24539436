#pragma once

#include "core/Result.h"

#include <chrono>
#include <string>
#include <string_view>

namespace ambrel {

// The quantities a plan writes as text, each with its unit: "600s", "30m", "1.5h", "2d",
// "250ms" (a bare number is seconds); "10%" (a share, given back as 0.10); "-3dB" (a bare
// number is dB too). Errors say what was expected, in the user's terms.
Result<std::chrono::milliseconds> parseDuration(std::string_view text);
Result<double> parsePercent(std::string_view text);
Result<double> parseDecibels(std::string_view text);
// A plain decimal number, whole text: "868.1", "-120", "1e3".
Result<double> parseNumber(std::string_view text);

// "600 s", "1.5 min", "2 h": a duration as a report writes it.
std::string durationText(std::chrono::milliseconds duration);
// A number with at most `decimals` decimals, trailing zeros left out: 12.50 → "12.5".
std::string numberText(double value, int decimals = 2);

} // namespace ambrel
