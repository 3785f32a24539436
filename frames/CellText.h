#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ambrel {

// The bytes taken as text, or empty when any byte is zero.
std::string_view asciiText(std::string_view bytes);

// Local wall-clock time as "yyyy-MM-dd HH:mm:ss".
std::string localTimeText(std::int64_t secondsSinceEpoch);

} // namespace ambrel
