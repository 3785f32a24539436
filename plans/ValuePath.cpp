/*
 * Reads a written path into a list of keys and indices, and follows such a list down a JSON tree.
 * parseValuePath checks only the form of the text, so one parsed path can serve many trees.
 * findValue takes one step per level and, where it cannot go on, names the part of the path it had
 * reached in its error. Neither keeps state.
 */
#include "plans/ValuePath.h"

#include <charconv>

namespace ambrel {

namespace {

// Nine digits at most, so the number always fits a std::size_t, even one of 32 bits. A longer run
// of digits is taken as a key outside brackets and refused inside them.
bool isIndex(std::string_view text) {
    return !text.empty() && text.size() <= 9 &&
           text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Call only with text isIndex accepted; that is why the result of from_chars goes unchecked.
std::size_t indexOf(std::string_view text) {
    std::size_t index = 0;
    std::from_chars(text.data(), text.data() + text.size(), index);
    return index;
}

// Writes the first `count` steps for a message, indices in brackets whichever way they were typed:
// "sensors.0.temp" comes out as "sensors[0].temp". With no steps it names the decoded result as a
// whole.
std::string stepText(const ValuePath& path, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        if (const auto* key = std::get_if<std::string>(&path.steps[i])) {
            text += (text.empty() ? "" : ".") + *key;
        } else {
            text += "[" + std::to_string(std::get<std::size_t>(path.steps[i])) + "]";
        }
    }
    return text.empty() ? "解码结果" : text;
}

std::string_view kindText(json::Kind kind) {
    switch (kind) {
    case json::Kind::Object:
        return "对象";
    case json::Kind::Array:
        return "列表";
    case json::Kind::String:
        return "文本";
    case json::Kind::Number:
        return "数字";
    case json::Kind::Bool:
        return "布尔值";
    case json::Kind::Null:
        return "null";
    }
    return "?";
}

} // namespace

Result<ValuePath> parseValuePath(std::string_view text) {
    ValuePath path;
    std::size_t i = 0;
    const auto bad = [&](const std::string& why) {
        return Error{"路径“" + std::string(text) + "”" + why};
    };
    if (text.empty()) {
        return bad("为空");
    }
    while (i < text.size()) {
        if (text[i] == '"') {
            const std::size_t close = text.find('"', i + 1);
            if (close == std::string_view::npos) {
                return bad("的引号没有闭合");
            }
            // Between quotes everything up to the next quote is the key, with no escapes. It stays
            // a key even if it is all digits, unlike the unquoted form below.
            path.steps.emplace_back(std::string(text.substr(i + 1, close - i - 1)));
            i = close + 1;
        } else if (text[i] == '[') {
            const std::size_t close = text.find(']', i + 1);
            if (close == std::string_view::npos || !isIndex(text.substr(i + 1, close - i - 1))) {
                return bad("的 [ ] 中应为序号");
            }
            path.steps.emplace_back(indexOf(text.substr(i + 1, close - i - 1)));
            i = close + 1;
            continue; // a bracket may be followed by a dot, a bracket or the end
        } else {
            std::size_t end = i;
            while (end < text.size() && text[end] != '.' && text[end] != '[') {
                ++end;
            }
            const std::string_view step = text.substr(i, end - i);
            if (step.empty()) {
                return bad("中有空的一段");
            }
            // "0" could be a list position or an object's key; it is stored as an index and
            // findValue settles which by the node it meets.
            if (isIndex(step)) {
                path.steps.emplace_back(indexOf(step));
            } else {
                path.steps.emplace_back(std::string(step));
            }
            i = end;
            if (i < text.size() && text[i] == '[') {
                continue;
            }
        }
        if (i < text.size()) {
            if (text[i] == '[') {
                continue;
            }
            // Refuses a dot at the very end ("a.") and text directly behind a closing quote
            // ("\"a\"b").
            if (text[i] != '.' || i + 1 == text.size()) {
                return bad("的写法不对");
            }
            ++i;
        }
    }
    return path;
}

// The node returned belongs to `root`'s tree and is valid only as long as that tree is. A path
// without steps gives the root itself, and a JSON null counts as found, so callers check the kind.
Result<const json::TreeNode*> findValue(const json::TreeNode& root, const ValuePath& path) {
    const json::TreeNode* node = &root;
    for (std::size_t i = 0; i < path.steps.size(); ++i) {
        const ValuePath::Step& step = path.steps[i];
        const json::TreeNode* next = nullptr;
        if (const auto* key = std::get_if<std::string>(&step)) {
            if (node->kind != json::Kind::Object) {
                // Names the i steps already taken, since the node they lead to is the one of the
                // wrong kind.
                return Error{stepText(path, i) + " 是" + std::string(kindText(node->kind)) +
                             ",不是对象"};
            }
            for (const json::TreeNode& child : node->children) {
                // If a key occurs twice in an object, the first one wins.
                if (child.key == *key) {
                    next = &child;
                    break;
                }
            }
        } else {
            const std::size_t index = std::get<std::size_t>(step);
            if (node->kind == json::Kind::Object) {
                // A numbered step also names an object's key "0", "1", …
                const std::string numbered = std::to_string(index);
                for (const json::TreeNode& child : node->children) {
                    if (child.key == numbered) {
                        next = &child;
                        break;
                    }
                }
            } else if (node->kind != json::Kind::Array) {
                return Error{stepText(path, i) + " 是" + std::string(kindText(node->kind)) +
                             ",不是列表"};
            } else if (index < node->children.size()) {
                next = &node->children[index];
            }
        }
        if (next == nullptr) {
            // Includes the step that failed, hence i + 1. An index past the end of a list also
            // ends here: index 3 of a list of 3 is missing.
            return Error{"没有 " + stepText(path, i + 1)};
        }
        node = next;
    }
    return node;
}

} // namespace ambrel
