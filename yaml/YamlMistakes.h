#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ambrel {

// The mistakes people make typing YAML by hand, in particular with a Chinese input method,
// named in words they can act on; the parser's own message says little about them.

// A mistake seen on one line: a tab in its indentation, a full-width colon or comma where YAML
// needs its own, a key with no space after its colon.
std::optional<std::string> lineMistake(std::string_view line);

// The first line from 1 to `lastLine` (1-based, inclusive) with a mistake, and what it is.
struct YamlMistake {
    std::size_t line = 0;
    std::string hint;
};
std::optional<YamlMistake> firstMistake(std::string_view text, std::size_t lastLine);

// The parser's message in Chinese, where it is one we know.
std::string parserMessage(const std::string& message);

} // namespace ambrel
