#pragma once

#include <string>
#include <string_view>

namespace ambrel::json {

// Appends `text` as a JSON text in double quotes. Besides the required escapes, the characters
// <, > and & and the line separators U+2028 and U+2029 are escaped, so the result is safe to
// embed in HTML; each invalid UTF-8 byte is written as \ufffd.
void appendString(std::string& out, std::string_view text);

} // namespace ambrel::json
