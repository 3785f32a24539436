#pragma once

#include "json/JsonTree.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ambrel::json {

// A tree of whole values: an example's bytes or texts are compared in full.
inline constexpr TreeLimits kWholeValues{.text = 1024 * 1024, .nodes = 200000, .depth = 32};

// Where two JSON values differ, as the codec repositories' validators compare them: numbers by
// value, members in any order. Each difference reads "<path>:期望 …,实际 …"; two numbers that
// differ are written with the digits it takes to tell them apart. At most `max` are listed.
std::vector<std::string> differences(const TreeNode& expected, const TreeNode& actual,
                                     const std::string& path, std::size_t max = 20);
// The same of two JSON texts; one difference saying so when either is not JSON.
std::vector<std::string> differences(std::string_view expected, std::string_view actual,
                                     const std::string& path);

// The member `key` of an object, or none.
const TreeNode* member(const TreeNode& object, std::string_view key);

// A tree as a JSON text.
void appendTree(const TreeNode& node, std::string& out);

} // namespace ambrel::json
