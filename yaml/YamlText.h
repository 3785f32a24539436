#pragma once

#include "core/Result.h"

#include <string>
#include <string_view>

namespace YAML {
class Node;
}

namespace ambrel {

// Deeper nesting than any file of ours needs is refused before the YAML parser, which
// recurses, sees it.
inline constexpr int kMaxYamlNesting = 64;
Status checkYamlNesting(std::string_view text, const std::string& fileName);

// Parses a YAML (or JSON) text; an error names the file and line.
Result<YAML::Node> parseYaml(std::string_view text, const std::string& fileName);

// A YAML value as JSON: quoted scalars are strings; plain ones are numbers, booleans or null
// when they read as such (YAML's core schema), strings otherwise.
std::string yamlToJson(const YAML::Node& node);

} // namespace ambrel
