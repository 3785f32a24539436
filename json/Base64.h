#pragma once

#include "core/Result.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace ambrel {

// Standard alphabet with "=" padding (RFC 4648, section 4).
std::string encodeBase64(std::string_view bytes);
void appendBase64(std::string& out, std::string_view bytes);

// Appends the decoded bytes of `text` to `out`. Carriage returns and line feeds are skipped;
// padding is required. The error names the position of the first bad character (or the length
// of the text when it ends too early), in which case `out` holds a partial result.
Status decodeBase64(std::string_view text, std::string& out);

} // namespace ambrel
