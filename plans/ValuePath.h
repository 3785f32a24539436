#pragma once

#include "core/Result.h"
#include "json/JsonTree.h"

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ambrel {

// A path into decoded data: keys and indices joined by dots ("sensors.0.temp"), indices also
// in brackets ("values[2]"), and a key that holds dots or brackets in double quotes
// ("pm.\"2.5\"").
struct ValuePath {
    using Step = std::variant<std::string, std::size_t>; // a key, or an index
    std::vector<Step> steps;
};

Result<ValuePath> parseValuePath(std::string_view text);

// The node the path leads to in a decoded tree, or why there is none, in the user's terms:
// "没有 temperature", "sensors 是列表,不是对象".
Result<const json::TreeNode*> findValue(const json::TreeNode& root, const ValuePath& path);

} // namespace ambrel
