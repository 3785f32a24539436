/*
 * Turns JSON text into a tree of nodes for which depth, node count and text length are limited.
 * `parseTree` runs a recursive builder over one reader; what exceeds the limits is still read and
 * syntax-checked, but only marked as cut. A syntax fault anywhere gives an error instead of a
 * partial tree.
 */
#include "json/JsonTree.h"

#include "core/Utf8.h"

namespace ambrel::json {
namespace {

class TreeBuilder {
public:
    TreeBuilder(Reader& reader, const TreeLimits& limits) : m_reader(reader), m_limits(limits) {}

    // The root is kept whatever the limits and counts as the first node, at depth 0. Recursion
    // goes no deeper than `limits.depth`, since `skipValue` does not recurse.
    void value(TreeNode& node, std::size_t depth) {
        ++m_nodes;
        const auto kind = m_reader.peek();
        if (!kind) {
            return;
        }
        node.kind = *kind;
        switch (*kind) {
        case Kind::Object:
        case Kind::Array:
            container(node, depth);
            return;
        case Kind::String: {
            std::string decoded;
            m_reader.readString(decoded);
            scalar(node, decoded);
            return;
        }
        case Kind::Number:
            scalar(node, m_reader.readNumber());
            return;
        case Kind::Bool:
            node.text = m_reader.readBool() ? "true" : "false";
            return;
        case Kind::Null:
            m_reader.readNull();
            node.text = "null";
            return;
        }
    }

private:
    void scalar(TreeNode& node, std::string_view text) {
        // The size is that of the full decoded text in bytes, even when the kept text is shorter.
        node.size = text.size();
        node.text = utf8Prefix(text, m_limits.text);
        node.cut = node.text.size() < text.size();
    }

    // Members past the limits are read over, not kept, and counted.
    void container(TreeNode& node, std::size_t depth) {
        const bool object = node.kind == Kind::Object;
        Container at = object ? m_reader.enterObject() : m_reader.enterArray();
        std::string_view key;
        while (!m_reader.failed() &&
               (object ? m_reader.nextMember(at, key) : m_reader.nextElement(at))) {
            ++node.size;
            // The node count spans the whole tree, so a large early member can leave none for its
            // later siblings.
            if (depth >= m_limits.depth || m_nodes >= m_limits.nodes) {
                node.cut = true;
                // The value must still be consumed, or the next step would meet it where a comma
                // is due.
                m_reader.skipValue();
                continue;
            }
            TreeNode& child = node.children.emplace_back();
            // The key is copied because its view may point into storage the reader reuses. `size`
            // already counts this element, so the first is "[0]".
            child.key = object ? std::string(key) : "[" + std::to_string(node.size - 1) + "]";
            value(child, depth + 1);
        }
    }

    Reader& m_reader;
    const TreeLimits& m_limits;
    std::size_t m_nodes = 0;
};

} // namespace

Result<TreeNode> parseTree(std::string_view text, const TreeLimits& limits) {
    Reader reader(text);
    TreeNode root;
    TreeBuilder(reader, limits).value(root, 0);
    reader.finish();
    if (reader.failed()) {
        return Error{reader.syntaxError()};
    }
    return root;
}

} // namespace ambrel::json
