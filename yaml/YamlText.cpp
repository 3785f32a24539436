/*
 * Turns YAML text into a node tree and node trees into JSON. Parsing reads the text twice: a first
 * pass only feeds parser events to a counter, which throws once the document is too large or too
 * deep, and a second pass builds the tree if the first one finished. Failures of both passes
 * become errors carrying the file name and a line counted from 1. The JSON side walks a tree
 * recursively, appending to one string, and decides from the spelling of each plain scalar whether
 * it is a number, a literal or a string.
 */
#include "yaml/YamlText.h"

#include "json/JsonWriter.h"
#include "yaml/YamlMistakes.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <vector>
#include <yaml-cpp/anchor.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

namespace ambrel {
namespace {

// A plain scalar as a JSON number, when it is one: decimal, or YAML's 0x and 0o integers.
std::optional<std::string> numberText(const std::string& text) {
    if (text.empty()) {
        return std::nullopt;
    }
    const bool negative = text[0] == '-';
    // The bool serves as an offset of 0 or 1 to drop a sign, so "-0x1F" leaves "0x1F", is read as
    // 31 and returned as "-31".
    const std::string_view digits = std::string_view(text).substr(negative || text[0] == '+');
    if (digits.starts_with("0x") || digits.starts_with("0o")) {
        // strtoll sets errno on overflow but never clears it, so a stale value would reject a good
        // number. An integer too large for long long ends up as a string.
        errno = 0;
        char* end = nullptr;
        const std::string body(digits.substr(2));
        const long long value = std::strtoll(body.c_str(), &end, digits[1] == 'x' ? 16 : 8);
        if (body.empty() || *end != '\0' || errno != 0) {
            return std::nullopt;
        }
        return std::to_string(negative ? -value : value);
    }
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // strtod also accepts "inf", "nan" and hex such as "0X1F", which the character check turns
    // away; "1e999" fails as infinite.
    if (*end != '\0' || !std::isfinite(value) ||
        text.find_first_not_of("+-0123456789.eE") != std::string::npos) {
        return std::nullopt;
    }
    // JSON has no leading '+', '.' or trailing '.': write those through the value.
    if (text[0] == '+' || digits.starts_with(".") || text.back() == '.' ||
        (digits.size() > 1 && digits[0] == '0' && digits[1] != '.')) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%.17g", value);
        return std::string(buffer);
    }
    // Returning the source text keeps every digit of a long number, which a trip through double
    // could round.
    return text;
}

// Counts a document's nodes as its readers will meet them, an alias as the whole node it stands
// for, and stops the parser at the first node past the budget or the nesting limit: a few
// hundred bytes of aliases of aliases stand for billions of nodes.
class NodeBudget : public YAML::EventHandler {
public:
    struct Exceeded {
        std::size_t line = 0;
        std::string what;
    };

    void OnDocumentStart(const YAML::Mark&) override {}
    void OnDocumentEnd() override {}
    void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override { leaf(mark, anchor); }
    void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
        // Totals multiply through aliases: if a is [1, 1] it stands for 3 nodes, b as [*a, *a] for
        // 1 + 3 + 3 = 7, and [*b, *b] for 15.
        count(mark, anchor < m_anchored.size() ? m_anchored[anchor] : 1);
    }
    void OnScalar(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                  const std::string&) override {
        leaf(mark, anchor);
    }
    void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                         YAML::EmitterStyle::value) override {
        open(mark, anchor);
    }
    void OnSequenceEnd() override { close(); }
    void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                    YAML::EmitterStyle::value) override {
        open(mark, anchor);
    }
    void OnMapEnd() override { close(); }

private:
    struct Open {
        YAML::anchor_t anchor = 0;
        std::size_t countedBefore = 0;
    };

    void count(const YAML::Mark& mark, std::size_t nodes) {
        // The sum can't wrap: a recorded total is never above the limit, so one addition at most
        // doubles it before the check throws.
        m_counted += nodes;
        if (m_counted > kMaxYamlNodes) {
            throw Exceeded{static_cast<std::size_t>(mark.line) + 1,
                           "展开别名后超过 " + std::to_string(kMaxYamlNodes) + " 个节点"};
        }
    }
    void anchored(YAML::anchor_t anchor, std::size_t nodes) {
        if (anchor == YAML::NullAnchor) {
            return;
        }
        if (anchor >= m_anchored.size()) {
            // An inner anchor closes before the outer one with the lower number, so slots skipped
            // here hold 1 until their own collection ends.
            m_anchored.resize(anchor + 1, 1);
        }
        m_anchored[anchor] = nodes;
    }
    void leaf(const YAML::Mark& mark, YAML::anchor_t anchor) {
        count(mark, 1);
        anchored(anchor, 1);
    }
    void open(const YAML::Mark& mark, YAML::anchor_t anchor) {
        if (m_open.size() >= static_cast<std::size_t>(kMaxYamlNesting)) {
            throw Exceeded{static_cast<std::size_t>(mark.line) + 1,
                           "嵌套超过 " + std::to_string(kMaxYamlNesting) + " 层"};
        }
        // Saved before the collection counts itself, so close() includes it: opened at 10, [a, b]
        // brings the count to 13 and is recorded as 3.
        m_open.push_back({anchor, m_counted});
        count(mark, 1);
    }
    void close() {
        const Open done = m_open.back();
        m_open.pop_back();
        anchored(done.anchor, m_counted - done.countedBefore);
    }

    std::vector<Open> m_open;
    std::vector<std::size_t> m_anchored; // the nodes each anchor stands for, by its number
    std::size_t m_counted = 0;
};

void appendJson(const YAML::Node& node, std::string& out) {
    switch (node.Type()) {
    case YAML::NodeType::Map: {
        out += '{';
        bool first = true;
        for (auto it = node.begin(); it != node.end(); ++it) {
            out += first ? "" : ",";
            first = false;
            // Keys are always written as strings, so 1: a gives "1":"a"; a key that isn't a scalar
            // becomes the empty string.
            json::appendString(out, it->first.IsScalar() ? it->first.Scalar() : std::string());
            out += ':';
            appendJson(it->second, out);
        }
        out += '}';
        return;
    }
    case YAML::NodeType::Sequence: {
        out += '[';
        for (std::size_t i = 0; i < node.size(); ++i) {
            out += i == 0 ? "" : ",";
            appendJson(node[i], out);
        }
        out += ']';
        return;
    }
    case YAML::NodeType::Scalar: {
        const std::string& text = node.Scalar();
        // yaml-cpp tags quoted and block scalars "!", which is what keeps "007" in quotes a
        // string.
        if (node.Tag() != "!") { // plain, not quoted
            // Only these exact spellings count; a plain yes or True falls through to a string.
            if (text == "true" || text == "false" || text == "null" || text == "~") {
                out += text == "~" ? "null" : text;
                return;
            }
            if (const auto number = numberText(text)) {
                out += *number;
                return;
            }
        }
        json::appendString(out, text);
        return;
    }
    case YAML::NodeType::Null:
    case YAML::NodeType::Undefined:
        out += "null";
        return;
    }
}

} // namespace

Result<YAML::Node> parseYaml(std::string_view text, const std::string& fileName) {
    const std::string whole(text);
    try {
        std::istringstream in(whole);
        YAML::Parser parser(in);
        NodeBudget budget;
        // Handles just the first document, the same one YAML::Load reads below.
        parser.HandleNextDocument(budget);
        return YAML::Load(whole);
    } catch (const NodeBudget::Exceeded& e) {
        return Error{fileName + ":" + std::to_string(e.line) + ": " + e.what, ErrorKind::TooLarge};
    } catch (const YAML::Exception& e) {
        // A mistake typed on or before the line the parser stopped at is what broke it.
        const std::size_t line = std::size_t(std::max(e.mark.line, 0)) + 1;
        if (const std::optional<YamlMistake> mistake = firstMistake(text, line)) {
            return Error{fileName + ":" + std::to_string(mistake->line) + ": " + mistake->hint};
        }
        return Error{fileName + ":" + std::to_string(line) + ": " + parserMessage(e.msg)};
    }
}

std::string yamlToJson(const YAML::Node& node) {
    std::string out;
    appendJson(node, out);
    return out;
}

} // namespace ambrel
