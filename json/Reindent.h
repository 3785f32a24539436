#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ambrel {

inline constexpr int kMaxIndentedDepth = 64;
inline constexpr std::size_t kReindentGrowth = 8;
inline constexpr std::size_t kReindentSlack = 64 * 1024;

// Lays out a valid JSON text with two spaces per level: a line break after every opening
// bracket of a non-empty container and after every comma, ": " after keys, empty containers as
// {} and []. Tokens are copied byte for byte; blanks before the value are dropped and blanks
// after it kept. Any input is safe; the layout of an invalid text is unspecified.
//
// The output stays within a small multiple of the input: containers nested deeper than
// kMaxIndentedDepth keep their contents on one line, and past kReindentGrowth times the input
// (plus kReindentSlack bytes) the rest is copied as it stands.
std::string reindentJson(std::string_view text);
void appendReindented(std::string& out, std::string_view text);

} // namespace ambrel
