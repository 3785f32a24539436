#pragma once

#include "core/Result.h"

#include <string>
#include <string_view>

namespace ambrel {

// Decodes hex digits (either case, no separators) into bytes. Failures read
// "hex: invalid byte: U+0067 'g'" for the first byte that is not a digit (the quoted character
// only when printable) or "hex: odd length hex string"; an invalid byte is reported first.
Result<std::string> decodeHex(std::string_view text);

} // namespace ambrel
