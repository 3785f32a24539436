#include "json/Reindent.h"

#include "json/JsonReader.h"

namespace ambrel {
namespace {

using json::detail::isBlank;

bool endsToken(char c) {
    return isBlank(c) || c == ',' || c == ':' || c == '{' || c == '}' || c == '[' || c == ']' ||
           c == '"';
}

void newLine(std::string& out, int depth) {
    out += '\n';
    out.append(static_cast<std::size_t>(depth > 0 ? depth : 0) * 2, ' ');
}

// A new line inside a container whose contents are at `depth`, unless that is too deep.
void breakLine(std::string& out, int depth) {
    if (depth <= kMaxIndentedDepth) {
        newLine(out, depth);
    }
}

std::size_t skipBlanks(std::string_view text, std::size_t i) {
    while (i < text.size() && isBlank(text[i])) {
        ++i;
    }
    return i;
}

// Index just past the string token that starts at text[i].
std::size_t stringEnd(std::string_view text, std::size_t i) {
    for (++i; i < text.size(); ++i) {
        if (text[i] == '\\') {
            ++i;
        } else if (text[i] == '"') {
            return i + 1;
        }
    }
    return text.size();
}

} // namespace

void appendReindented(std::string& out, std::string_view text) {
    // Each line carries two spaces per level, so a deeply nested body would grow with the square
    // of its depth: levels past kMaxIndentedDepth stay on one line, and once the output outgrows
    // its budget the rest of the body is copied as it is. No token is ever dropped.
    const std::size_t budgetEnd = out.size() + kReindentGrowth * text.size() + kReindentSlack;
    int depth = 0;
    std::size_t i = skipBlanks(text, 0);
    while (i < text.size() && out.size() <= budgetEnd) {
        const char c = text[i];
        if (isBlank(c)) {
            ++i;
            continue;
        }
        if (c == '{' || c == '[') {
            const std::size_t next = skipBlanks(text, i + 1);
            const char close = c == '{' ? '}' : ']';
            if (next < text.size() && text[next] == close) {
                out += c;
                out += close;
                i = next + 1;
            } else {
                out += c;
                breakLine(out, ++depth);
                i = next;
                continue;
            }
        } else if (c == '}' || c == ']') {
            if (depth <= kMaxIndentedDepth) {
                newLine(out, depth - 1);
            }
            --depth;
            out += c;
            ++i;
        } else if (c == ',') {
            out += ',';
            breakLine(out, depth);
            ++i;
            continue;
        } else if (c == ':') {
            out += ": ";
            ++i;
            continue;
        } else if (c == '"') {
            const std::size_t end = stringEnd(text, i);
            out.append(text.substr(i, end - i));
            i = end;
        } else {
            const std::size_t start = i;
            while (i < text.size() && !endsToken(text[i])) {
                ++i;
            }
            out.append(text.substr(start, i - start));
        }
        if (depth <= 0) {
            break; // the top-level value is complete
        }
    }
    if (i < text.size()) {
        out.append(text.substr(i));
    }
}

std::string reindentJson(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 2);
    appendReindented(out, text);
    return out;
}

} // namespace ambrel
