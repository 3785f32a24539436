#pragma once

#include <string>
#include <string_view>

namespace ambrel {

// Lays out a valid JSON text with two spaces per level: a line break after every opening
// bracket of a non-empty container and after every comma, ": " after keys, empty containers as
// {} and []. Tokens are copied byte for byte; blanks before the value are dropped and blanks
// after it kept. Any input is safe; the layout of an invalid text is unspecified.
std::string reindentJson(std::string_view text);
void appendReindented(std::string& out, std::string_view text);

} // namespace ambrel
