/*
 * Finds typing mistakes in YAML text by looking at characters rather than parsing it, and puts
 * known parser messages into Chinese. firstMistake walks the lines and asks lineMistake about
 * each, stopping at the first hint. The checks run in a fixed order, so a line with several
 * mistakes gets only the first one's hint.
 */
#include "yaml/YamlMistakes.h"

#include <algorithm>
#include <array>
#include <utility>

namespace ambrel {
namespace {

constexpr std::string_view kFullWidthColon = "\xEF\xBC\x9A"; // ：
constexpr std::string_view kFullWidthComma = "\xEF\xBC\x8C"; // ，

// The line without what a comment or a quoted text holds, where punctuation means nothing.
std::string bareText(std::string_view line) {
    std::string bare;
    char quote = 0;
    for (const char c : line) {
        if (quote != 0) {
            quote = c == quote ? 0 : quote;
            continue;
        }
        // A '#' inside a word, as in a#b, is kept: it opens a comment only at the start or after a
        // space.
        if (c == '#' && (bare.empty() || bare.back() == ' ')) {
            break;
        }
        if (c == '"' || c == '\'') {
            quote = c;
            continue;
        }
        bare += c;
    }
    return bare;
}

bool isKeyCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// "nominal:60s": a plain key, a colon and no space. Times ("12:30") and addresses
// ("mqtt://") are no keys.
bool colonWithoutSpace(std::string_view bare) {
    // Leading dashes are skipped so that list items count too: in "- nominal:60s" the key starts
    // at n, and the 6 after the colon makes it a mistake. A colon that ends the line is accepted,
    // as a nested block may follow.
    std::size_t at = bare.find_first_not_of(" -");
    if (at == std::string_view::npos || !isKeyCharacter(bare[at]) ||
        (bare[at] >= '0' && bare[at] <= '9')) {
        return false;
    }
    while (at < bare.size() && isKeyCharacter(bare[at])) {
        ++at;
    }
    return at + 1 < bare.size() && bare[at] == ':' && bare[at + 1] != ' ' && bare[at + 1] != '/' &&
           bare[at + 1] != ':';
}

} // namespace

std::optional<std::string> lineMistake(std::string_view line) {
    const std::size_t indent = line.find_first_not_of(" \t");
    // On a blank line `indent` is npos, so the whole line counts as indentation and a lone tab is
    // reported.
    if (line.substr(0, indent).find('\t') != std::string_view::npos) {
        return "YAML 不允许制表符缩进,请用空格";
    }
    const std::string bare = bareText(line);
    if (bare.find(kFullWidthColon) != std::string::npos) {
        return "这一行用了全角冒号“：”,YAML 需要半角冒号加空格“: ”";
    }
    if (bare.find(kFullWidthComma) != std::string::npos) {
        return "这一行用了全角逗号“，”,YAML 需要半角逗号“,”";
    }
    if (colonWithoutSpace(line)) {
        return "冒号后缺少空格:应写成“键: 值”";
    }
    return std::nullopt;
}

std::optional<YamlMistake> firstMistake(std::string_view text, std::size_t lastLine) {
    std::size_t number = 1;
    while (number <= lastLine && !text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        if (std::optional<std::string> hint = lineMistake(line)) {
            return YamlMistake{number, std::move(*hint)};
        }
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
        ++number;
    }
    return std::nullopt;
}

std::string parserMessage(const std::string& message) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kKnown = {{
        {"end of map not found", "缩进不一致:同一级的键应对齐,下一级比上一级多缩进"},
        {"end of sequence not found", "缩进不一致:列表的各项应对齐"},
        {"bad indentation", "缩进不一致:同一级的键应对齐,下一级比上一级多缩进"},
        {"illegal map value", "这里不能有冒号:值中含冒号时请加引号,或检查缩进"},
        {"end of flow map not found", "缺少右花括号“}”"},
        {"end of flow sequence not found", "缺少右方括号“]”"},
        {"unknown escape character", "引号中有未知的转义字符(反斜杠)"},
        {"end of string not found", "引号没有闭合"},
        {"invalid character in", "有 YAML 不允许的字符"},
    }};
    // The phrase may stand anywhere in the message, which is kept in brackets after the Chinese
    // text; the first entry found wins.
    for (const auto& [english, chinese] : kKnown) {
        if (message.find(english) != std::string::npos) {
            return std::string(chinese) + "(" + message + ")";
        }
    }
    return "不是有效的 YAML:" + message;
}

} // namespace ambrel
