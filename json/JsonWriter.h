#pragma once

#include <string>
#include <string_view>

namespace ambrel::json {

// Appends `text` as a JSON text in double quotes. Besides the required escapes, the characters
// <, > and & and the line separators U+2028 and U+2029 are escaped, so the result is safe to
// embed in HTML; each invalid UTF-8 byte is written as \ufffd.
void appendString(std::string& out, std::string_view text);
// The same for a text that is valid UTF-8; false, with `out` as it was, for one that is not.
bool appendUtf8String(std::string& out, std::string_view text);

// Appends a finite number in its shortest form that reads back the same ("21.5", "-3", "1e+21");
// null for NaN and infinities, which JSON has no word for.
void appendNumber(std::string& out, double value);

} // namespace ambrel::json
