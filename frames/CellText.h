#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ambrel {

// The bytes taken as text, or empty when any byte is zero.
std::string_view asciiText(std::string_view bytes);

// Bytes received from outside, made safe to show as text: valid UTF-8 stays, control
// characters become \n, \r, \t, \xNN or \u00NN, and bytes that are not UTF-8 become \xNN.
std::string printableText(std::string_view bytes);

} // namespace ambrel
