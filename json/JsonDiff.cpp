/*
 * Compares two JSON trees and lists where they part, one line for each difference. The overload
 * for texts parses both sides and passes the trees to the other, which runs a Differ over them.
 * Differ descends both trees in step, lengthening the path on the way, and gathers lines until the
 * limit is reached. appendTree stands apart from this and writes a tree back as compact JSON.
 */
#include "json/JsonDiff.h"

#include "json/JsonWriter.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>

namespace ambrel::json {
namespace {

// A number node keeps its literal as text. Comparing the parsed doubles makes 1, 1.0 and 1e0
// equal.
double numberOf(const TreeNode& node) {
    return std::strtod(node.text.c_str(), nullptr);
}

// The shortest text that reads back as the number.
std::string numberText(double value) {
    // The longest shortest form of a double takes 24 characters, so 32 are enough and the error
    // code needs no test.
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

std::string shown(const TreeNode& value) {
    switch (value.kind) {
    case Kind::String: {
        std::string out;
        appendString(out, value.text);
        return out;
    }
    // Objects and arrays are summarised, so a whole missing subtree costs one short line.
    case Kind::Object:
        return "对象";
    case Kind::Array:
        return "数组(" + std::to_string(value.children.size()) + " 项)";
    case Kind::Number:
        return numberText(numberOf(value));
    default:
        return value.text;
    }
}

// A key that starts with '[' is joined without a dot: "a" and "[0]" give "a[0]", while "a" and "b"
// give "a.b". At the root the key stands alone.
std::string joined(const std::string& path, const std::string& key) {
    if (!key.empty() && key.front() == '[') {
        return path + key;
    }
    return path.empty() ? key : path + "." + key;
}

// Serves a single comparison: compare fills m_found and take moves it out, so take comes last.
class Differ {
public:
    explicit Differ(std::size_t max) : m_max(max) {}

    void compare(const TreeNode& expected, const TreeNode& actual, const std::string& path) {
        if (full()) {
            return;
        }
        // Different kinds give one line for the pair and no descent. Past this point both nodes
        // have the same kind, which the switch on expected.kind relies on.
        if (expected.kind != actual.kind) {
            add(path, shown(expected), shown(actual));
            return;
        }
        switch (expected.kind) {
        case Kind::Number:
            if (numberOf(expected) != numberOf(actual)) {
                add(path, numberText(numberOf(expected)), numberText(numberOf(actual)));
            }
            return;
        case Kind::Object:
            compareObjects(expected, actual, path);
            return;
        case Kind::Array: {
            // Items are paired by position up to the shorter length, and surplus items are covered
            // by one line with both lengths. At path "a", [1,2,3] against [1,5] gives a line for
            // "a[1]" and one for "a" with 3 and 2 items.
            const std::size_t common = std::min(expected.children.size(), actual.children.size());
            for (std::size_t i = 0; i < common; ++i) {
                compare(expected.children[i], actual.children[i],
                        path + "[" + std::to_string(i) + "]");
            }
            if (expected.children.size() != actual.children.size()) {
                add(path, shown(expected), shown(actual));
            }
            return;
        }
        default:
            if (expected.text != actual.text) {
                add(path, shown(expected), shown(actual));
            }
        }
    }

    std::vector<std::string> take() { return std::move(m_found); }

private:
    void compareObjects(const TreeNode& expected, const TreeNode& actual, const std::string& path) {
        for (const TreeNode& child : expected.children) {
            const TreeNode* other = member(actual, child.key);
            if (other == nullptr) {
                add(joined(path, child.key), shown(child), "无");
            } else {
                compare(child, *other, joined(path, child.key));
            }
        }
        // The first loop has dealt with the shared members, so this one adds only those that
        // expected lacks; comparing again here would report a difference twice.
        for (const TreeNode& child : actual.children) {
            if (member(expected, child.key) == nullptr) {
                add(joined(path, child.key), "无", shown(child));
            }
        }
    }
    bool full() const { return m_found.size() >= m_max; }
    void add(const std::string& path, const std::string& expected, const std::string& actual) {
        // Tested here as well as in compare, because the object loops call add without asking, and
        // m_found must not outgrow m_max.
        if (!full()) {
            m_found.push_back((path.empty() ? std::string("(整体)") : path) + ":期望 " + expected +
                              ",实际 " + actual);
        }
    }

    std::size_t m_max;
    std::vector<std::string> m_found;
};

} // namespace

std::vector<std::string> differences(const TreeNode& expected, const TreeNode& actual,
                                     const std::string& path, std::size_t max) {
    Differ differ(max);
    differ.compare(expected, actual, path);
    return differ.take();
}

std::vector<std::string> differences(std::string_view expected, std::string_view actual,
                                     const std::string& path) {
    const auto wanted = parseTree(expected, kWholeValues);
    const auto got = parseTree(actual, kWholeValues);
    if (!wanted || !got) {
        return {(path.empty() ? std::string("(整体)") : path) + ":不是有效的 JSON"};
    }
    return differences(*wanted, *got, path);
}

// The first child with the key wins, so a repeated key hides the later ones. The pointer leads
// into object's own children and holds only while they stay unchanged.
const TreeNode* member(const TreeNode& object, std::string_view key) {
    for (const TreeNode& child : object.children) {
        if (child.key == key) {
            return &child;
        }
    }
    return nullptr;
}

void appendTree(const TreeNode& node, std::string& out) {
    switch (node.kind) {
    case Kind::Object:
    case Kind::Array: {
        const bool object = node.kind == Kind::Object;
        out += object ? '{' : '[';
        for (std::size_t i = 0; i < node.children.size(); ++i) {
            out += i == 0 ? "" : ",";
            if (object) {
                appendString(out, node.children[i].key);
                out += ':';
            }
            appendTree(node.children[i], out);
        }
        out += object ? '}' : ']';
        return;
    }
    case Kind::String:
        appendString(out, node.text);
        return;
    default:
        // Numbers go out with their stored literal, not rounded through a double as shown does.
        out += node.text;
    }
}

} // namespace ambrel::json
