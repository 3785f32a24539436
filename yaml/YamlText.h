#pragma once

#include "core/Result.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace YAML {
class Node;
}

namespace ambrel {

// Deeper nesting than any file of ours needs is refused before the YAML parser, which
// recurses, goes deeper.
inline constexpr int kMaxYamlNesting = 64;
// The nodes a document may hold, an alias counted as the nodes it stands for: twice what the
// largest file read (a megabyte) can hold written out.
inline constexpr std::size_t kMaxYamlNodes = 1'000'000;

// Parses a YAML (or JSON) text within those limits; an error names the file and line.
Result<YAML::Node> parseYaml(std::string_view text, const std::string& fileName);

// A YAML value as JSON: quoted scalars are strings; plain ones are numbers, booleans or null
// when they read as such (YAML's core schema), strings otherwise.
std::string yamlToJson(const YAML::Node& node);

} // namespace ambrel
