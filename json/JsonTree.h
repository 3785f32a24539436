#pragma once

#include "core/Result.h"
#include "json/JsonReader.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ambrel::json {

// A JSON text as a tree of its members in text order, for showing: strings and numbers as
// text, long ones cut, and the whole tree bounded, so a hostile body never makes a huge one.
struct TreeNode {
    std::string key;  // the member's key; "[i]" for an array element; "" at the top
    Kind kind = Kind::Null;
    std::string text; // strings decoded, other scalars as written; cut to Limits::text bytes
    std::size_t size = 0; // the whole text's bytes (strings), or the container's members
    bool cut = false;     // the text, or the container's members, were cut
    std::vector<TreeNode> children;
};

struct TreeLimits {
    std::size_t text = 256;    // bytes of a scalar shown
    std::size_t nodes = 5000;  // in the whole tree; later members are left out
    std::size_t depth = 32;    // deeper containers are left closed
};

// The tree of a valid JSON text; the syntax error otherwise.
Result<TreeNode> parseTree(std::string_view text, const TreeLimits& limits = {});

} // namespace ambrel::json
