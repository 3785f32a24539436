/*
 * Turns JavaScript source into a form the script engine takes, and tells whether a script may
 * create globals. A lexer splits the text into tokens that hold only offsets, so the source must
 * outlive them. toEngineSyntax hands the tokens to a rewriter, which first plans how class fields
 * move into constructors and then writes the text out, changing some numbers, catch clauses and
 * throws on the way. mayAddGlobals scans the same kind of token list for names that are assigned
 * but not declared. When the lexer cannot follow the text, the first gives the source back
 * unchanged and the second answers true.
 */
#include "codecs/ScriptSyntax.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace ambrel {
namespace {

// Keywords are Identifier tokens too, told apart by their text. A template literal is one Template
// token from backtick to backtick, with whatever its `${…}` parts hold.
enum class Kind { Identifier, Number, String, Template, Regex, Punct };

// Offsets are half-open and the tokens leave no gap: one's trivia starts where the one before
// ends. In `a = 1` the tokens are [0,1), [2,3) and [4,5), with trivia from 0, 1 and 3, so writing
// trivia and text in turn gives back the source.
struct Token {
    Kind kind;
    std::size_t begin;
    std::size_t end;
    std::size_t triviaBegin; // the whitespace and comments before the token start here
    bool newlineBefore;
};

// Looser than the language: a backslash lets unicode escapes through, `#` keeps a private name in
// one token, and bytes from 0x80 are parts of UTF-8 characters. The parameter is unsigned because
// a plain char may be negative, and would then fail the last test.
bool isIdentifierStart(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$' || c == '\\' ||
           c == '#' || c >= 0x80;
}

bool isIdentifierPart(unsigned char c) {
    return isIdentifierStart(c) || (c >= '0' && c <= '9');
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The first match wins, so a longer punctuator must stand before its own prefixes (`>>>` before
// `>>`). The array size must equal the number of entries: a spare empty one would match anywhere
// and give a token of no length, and the lexer would not move on. The backslash in `?\?=` keeps it
// from being read as a trigraph.
constexpr std::array<std::string_view, 46> kPunctuators = {
    ">>>=", "...", "===", "!==", "**=", "<<=", ">>=", ">>>", "&&=", "||=", "?\?=", "=>",
    "==",   "!=",  "<=",  ">=",  "&&",  "||",  "??",  "?.",  "++",  "--",  "+=",   "-=",
    "*=",   "/=",  "%=",  "&=",  "|=",  "^=",  "**",  "<<",  ">>",  "{",   "}",    "(",
    ")",    "[",   "]",   ";",   ",",   "<",   ">",   "+",   "-",   "*"};

// Splits a script into tokens; nothing when it cannot follow the text.
class Lexer {
public:
    // Templates inside templates deeper than this are not followed (each level is a call).
    static constexpr int kMaxTemplateDepth = 64;

    explicit Lexer(std::string_view source, int depth = 0) : m_source(source), m_depth(depth) {}

    // Lexes from `position` to the end, or to the `}` that closes a template's `${` when
    // `inTemplate`; the position after what it read.
    std::optional<std::size_t> run(std::size_t position, bool inTemplate,
                                   std::vector<Token>& tokens) {
        // Braces opened since the `${`. In `${ {a: 1}.a }` the first `}` brings the count back to
        // 0 and only the second one ends the run.
        int braces = 0;
        bool newline = false;
        std::size_t trivia = position;
        while (true) {
            const auto afterTrivia = skipTrivia(position, newline);
            if (!afterTrivia) {
                return std::nullopt;
            }
            position = *afterTrivia;
            if (position >= m_source.size()) {
                return inTemplate ? std::nullopt : std::optional(position);
            }
            const char c = m_source[position];
            // Tested before the token is read, so the closing `}` belongs to the template around
            // it and does not become a token here.
            if (inTemplate && c == '}' && braces == 0) {
                return position + 1;
            }
            // tokenEnd also sets m_kind, which the push below reads. It gets the tokens so far
            // because the meaning of a slash depends on the one before it.
            const auto end = tokenEnd(position, tokens);
            if (!end) {
                return std::nullopt;
            }
            if (c == '{') {
                ++braces;
            } else if (c == '}') {
                --braces;
            }
            tokens.push_back({m_kind, position, *end, trivia, newline});
            position = trivia = *end;
            newline = false;
        }
    }

private:
    // Only ever sets `newline`; run() clears it after each token. Nothing is returned for a block
    // comment that is not closed.
    std::optional<std::size_t> skipTrivia(std::size_t position, bool& newline) const {
        while (position < m_source.size()) {
            const char c = m_source[position];
            if (c == '\n') {
                newline = true;
                ++position;
            } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
                ++position;
            } else if (m_source.substr(position, 2) == "//") {
                // Stops at the line break without taking it, so that the next turn of the loop
                // records it. A comment on the last line has none and ends with the source.
                position = std::min(m_source.find('\n', position), m_source.size());
            } else if (m_source.substr(position, 2) == "/*") {
                const auto close = m_source.find("*/", position + 2);
                if (close == std::string_view::npos) {
                    return std::nullopt;
                }
                // A block comment that spans lines counts as a line break, as it does in
                // JavaScript's own rules for ending statements.
                newline = newline || m_source.substr(position, close - position).find('\n') !=
                                         std::string_view::npos;
                position = close + 2;
            } else {
                break;
            }
        }
        return position;
    }

    std::optional<std::size_t> tokenEnd(std::size_t position, const std::vector<Token>& tokens) {
        const char c = m_source[position];
        const char next = position + 1 < m_source.size() ? m_source[position + 1] : '\0';
        // Numbers come before punctuation so that `.5` is one number, while the dot in `a.b` is
        // left to the single-character case at the end.
        if (isDigit(c) || (c == '.' && isDigit(next))) {
            m_kind = Kind::Number;
            return numberEnd(position);
        }
        if (isIdentifierStart(static_cast<unsigned char>(c))) {
            m_kind = Kind::Identifier;
            std::size_t end = position + 1;
            while (end < m_source.size() &&
                   isIdentifierPart(static_cast<unsigned char>(m_source[end]))) {
                ++end;
            }
            return end;
        }
        if (c == '"' || c == '\'') {
            m_kind = Kind::String;
            return quotedEnd(position, c);
        }
        if (c == '`') {
            m_kind = Kind::Template;
            return templateEnd(position);
        }
        if (c == '/' && regexAllowed(tokens)) {
            m_kind = Kind::Regex;
            return regexEnd(position);
        }
        m_kind = Kind::Punct;
        for (const std::string_view punctuator : kPunctuators) {
            if (m_source.substr(position, punctuator.size()) == punctuator) {
                return position + punctuator.size();
            }
        }
        return position + 1;
    }

    // Takes any run of letters, digits and dots, which covers `0xFF`, `1_000` and `10n`. A sign
    // belongs to the number only after an exponent's `e`: `1e-3` is one token, but `0xe+1` is
    // three, since there the `e` is a hex digit.
    std::size_t numberEnd(std::size_t position) const {
        const bool hex =
            m_source.substr(position, 2) == "0x" || m_source.substr(position, 2) == "0X";
        std::size_t end = position + 1;
        while (end < m_source.size()) {
            const char c = m_source[end];
            const char before = m_source[end - 1];
            const bool exponentSign =
                (c == '+' || c == '-') && !hex && (before == 'e' || before == 'E');
            if (!isIdentifierPart(static_cast<unsigned char>(c)) && c != '.' && !exponentSign) {
                break;
            }
            ++end;
        }
        return end;
    }

    // A backslash skips the next byte whatever it is, so an escaped quote does not end the string
    // and an escaped line break may continue it. A bare line break or the end of the source makes
    // the lexer give up.
    std::optional<std::size_t> quotedEnd(std::size_t position, char quote) const {
        for (std::size_t i = position + 1; i < m_source.size(); ++i) {
            if (m_source[i] == '\\') {
                ++i;
            } else if (m_source[i] == quote) {
                return i + 1;
            } else if (m_source[i] == '\n') {
                return std::nullopt;
            }
        }
        return std::nullopt;
    }

    std::optional<std::size_t> templateEnd(std::size_t position) {
        for (std::size_t i = position + 1; i < m_source.size(); ++i) {
            if (m_source[i] == '\\') {
                ++i;
            } else if (m_source[i] == '`') {
                return i + 1;
            } else if (m_source.substr(i, 2) == "${") {
                if (m_depth >= kMaxTemplateDepth) {
                    return std::nullopt;
                }
                std::vector<Token> inner;
                // A lexer of its own, because run() overwrites m_kind, which must still say
                // Template when this one returns. The inner tokens serve only to tell slashes
                // apart and are then dropped.
                Lexer nested(m_source, m_depth + 1);
                const auto close = nested.run(i + 2, true, inner);
                if (!close) {
                    return std::nullopt;
                }
                // `close` is the position after the `}`, and the loop's ++i adds the one taken off
                // here.
                i = *close - 1;
            }
        }
        return std::nullopt;
    }

    // A slash inside a character class does not end the expression: `/[/]/g` is one token. The
    // letters after the closing slash are its flags.
    std::optional<std::size_t> regexEnd(std::size_t position) const {
        bool inClass = false;
        for (std::size_t i = position + 1; i < m_source.size(); ++i) {
            const char c = m_source[i];
            if (c == '\\') {
                ++i;
            } else if (c == '\n') {
                return std::nullopt;
            } else if (c == '[') {
                inClass = true;
            } else if (c == ']') {
                inClass = false;
            } else if (c == '/' && !inClass) {
                std::size_t end = i + 1;
                while (end < m_source.size() &&
                       isIdentifierPart(static_cast<unsigned char>(m_source[end]))) {
                    ++end;
                }
                return end;
            }
        }
        return std::nullopt;
    }

    // A slash starts a regular expression where a value is expected, not after one.
    bool regexAllowed(const std::vector<Token>& tokens) const {
        // At the start of the text, or of a template's `${`, a value is expected.
        if (tokens.empty()) {
            return true;
        }
        const Token& last = tokens.back();
        const std::string_view text = m_source.substr(last.begin, last.end - last.begin);
        switch (last.kind) {
        case Kind::Number:
        case Kind::String:
        case Kind::Template:
        case Kind::Regex:
            return false;
        case Kind::Identifier:
            // Keywords that a value can follow. After any other identifier, which is taken as a
            // value itself, the slash divides: `a / b`.
            return text == "return" || text == "typeof" || text == "instanceof" || text == "in" ||
                   text == "of" || text == "new" || text == "delete" || text == "void" ||
                   text == "throw" || text == "case" || text == "do" || text == "else" ||
                   text == "yield" || text == "await";
        case Kind::Punct:
            return text != ")" && text != "]" && text != "}";
        }
        return true;
    }

    std::string_view m_source;
    int m_depth = 0;
    Kind m_kind = Kind::Punct;
};

// One field taken out of a class body. The target is appended to `this` or to the class's name, so
// `x = 1` becomes `this` + `.x` + ` = (1); `.
struct ClassField {
    bool isStatic = false;
    std::string target; // ".name" or "[expression]"
    std::string value;  // "undefined" when it has no initialiser
};

// Rewrites a token list: each token's text, text removed (its newlines kept) and text inserted
// after a token.
class Rewriter {
public:
    // m_removed and m_workLimit are sized from the member m_tokens after the move, which holds
    // only while m_tokens is declared before them. The limit grows with the script: 1,000 tokens
    // allow 1,016,000 steps.
    Rewriter(std::string_view source, std::vector<Token> tokens)
        : m_source(source), m_tokens(std::move(tokens)), m_removed(m_tokens.size(), false),
          m_workLimit(16 * m_tokens.size() + 1'000'000) {}

    // Works in two passes: the first only marks tokens as removed and notes insertions by token
    // index, so indices stay valid throughout; the second writes the text.
    std::string run() {
        for (std::size_t i = 0; i < m_tokens.size() && !exhausted(); ++i) {
            // A `class` after a dot is a property name. At i = 0 the index i - 1 wraps to a huge
            // value, which is() answers with false.
            if (is(i, Kind::Identifier, "class") && !is(i - 1, Kind::Punct, ".")) {
                moveClassFields(i);
            }
        }
        // Once the work is used up, matching() no longer gives real positions, so the whole plan
        // is dropped rather than applied in part.
        if (exhausted()) {
            return std::string(m_source); // the engine says what it cannot take
        }
        std::string out;
        out.reserve(m_source.size() + 64);
        std::size_t written = 0;
        for (std::size_t i = 0; i < m_tokens.size(); ++i) {
            const Token& token = m_tokens[i];
            const std::string_view trivia =
                m_source.substr(token.triviaBegin, token.begin - token.triviaBegin);
            // The line breaks before a removed token stay, since the code after it should keep its
            // line number for the engine's errors.
            if (m_removed[i]) {
                out.append(static_cast<std::size_t>(std::count(trivia.begin(), trivia.end(), '\n')),
                           '\n');
            } else {
                out.append(trivia);
                out += textOf(i);
            }
            if (const auto insert = m_insertAfter.find(i); insert != m_insertAfter.end()) {
                out += insert->second;
            }
            written = token.end;
        }
        // Whatever follows the last token, such as a closing comment. With no tokens at all this
        // is the whole source.
        out.append(m_source.substr(written));
        return out;
    }

private:
    std::string_view text(std::size_t i) const {
        return m_source.substr(m_tokens[i].begin, m_tokens[i].end - m_tokens[i].begin);
    }

    bool afterDot(std::size_t i) const { return i > 0 && is(i - 1, Kind::Punct, "."); }

    // The 1-based line of a token.
    std::size_t lineOf(std::size_t i) const {
        const std::string_view before = m_source.substr(0, m_tokens[i].begin);
        return 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    }

    // Any index is allowed and one past the end gives false, so callers can look ahead without
    // checking the size first.
    bool is(std::size_t i, Kind kind, std::string_view wanted) const {
        return i < m_tokens.size() && m_tokens[i].kind == kind && text(i) == wanted;
    }

    // The token's text as the engine takes it.
    std::string textOf(std::size_t i) const {
        const std::string_view original = text(i);
        if (m_tokens[i].kind == Kind::Number) {
            return plainNumber(original);
        }
        // A catch without a parameter gets one, for an engine that requires it. The name is
        // unlikely to clash with one the script uses.
        if (m_tokens[i].kind == Kind::Identifier && original == "catch" &&
            is(i + 1, Kind::Punct, "{")) {
            return "catch (ambrelCaught)";
        }
        if (m_tokens[i].kind == Kind::Identifier && original == "throw" && !afterDot(i)) {
            // The comma keeps the value thrown; the line is kept for a value that is no Error.
            return "throw ambrelThrowAt(" + std::to_string(lineOf(i)) + "),";
        }
        return std::string(original);
    }

    // Numbers with a leading zero are written as plain decimals; `0`, `0.5` and `0x1F` have no
    // digit in second place and pass unchanged.
    static std::string plainNumber(std::string_view number) {
        if (number.size() < 2 || number[0] != '0' || !isDigit(number[1])) {
            return std::string(number);
        }
        const auto digitsEnd = std::find_if_not(number.begin(), number.end(), isDigit);
        const std::string_view digits(number.data(),
                                      static_cast<std::size_t>(digitsEnd - number.begin()));
        const std::string_view rest = number.substr(digits.size());
        // A digit 8 or 9 makes it decimal despite the zero: `089` becomes `89`, and `08.5` becomes
        // `8.5`.
        if (digits.find_first_of("89") != std::string_view::npos) {
            const auto first = digits.find_first_not_of('0');
            return std::string(first == std::string_view::npos ? "0" : digits.substr(first)) +
                   std::string(rest);
        }
        std::uint64_t value = 0;
        for (const char digit : digits) {
            // Otherwise it is octal: `010` goes through 0, 1 and 8 and is written as `8`.
            value = value * 8 + static_cast<std::uint64_t>(digit - '0');
        }
        return std::to_string(value) + std::string(rest);
    }

    // The tokens from `begin` to `end` as one line, each as the engine takes it.
    std::string flat(std::size_t begin, std::size_t end) const {
        std::string out;
        for (std::size_t i = begin; i < end; ++i) {
            if (i > begin) {
                out += ' ';
            }
            std::string piece = textOf(i);
            std::replace(piece.begin(), piece.end(), '\n', ' ');
            out += piece;
        }
        return out;
    }

    static constexpr std::size_t kMaxFields = 10'000; // of one class

    bool exhausted() const { return m_work > m_workLimit; }

    // The index after the bracket that closes the one at `open`; the end when the work allowed
    // for the whole text is used up (classes nested deep in a huge text would take quadratic
    // time otherwise).
    std::size_t matching(std::size_t open) {
        // One depth serves all three kinds of bracket, without checking that they pair up. Callers
        // that want the closing bracket itself take 1 off the result.
        int depth = 0;
        for (std::size_t i = open; i < m_tokens.size(); ++i) {
            if (++m_work > m_workLimit) {
                return m_tokens.size();
            }
            if (m_tokens[i].kind != Kind::Punct) {
                continue;
            }
            const std::string_view t = text(i);
            if (t == "{" || t == "(" || t == "[") {
                ++depth;
            } else if ((t == "}" || t == ")" || t == "]") && --depth == 0) {
                return i + 1;
            }
        }
        return m_tokens.size();
    }

    // Punctuation after which, or before which, an expression goes on over a line break. The
    // exceptions listed can end a statement.
    bool isOperator(std::size_t i) const {
        if (m_tokens[i].kind != Kind::Punct) {
            return false;
        }
        const std::string_view t = text(i);
        return t != ")" && t != "]" && t != "}" && t != ";" && t != "++" && t != "--";
    }

    // Where a field's initialiser starting at `begin` ends: a `;`, the class's `}`, or a line
    // break where the statement could end and the next line starts a member.
    std::size_t initialiserEnd(std::size_t begin, std::size_t classClose) {
        std::size_t i = begin;
        while (i < classClose) {
            // `x = 1` followed by a line `y = 2` ends at `y`, while a next line `+ 2` continues
            // the value, as does a line that ends in `+`.
            if (i > begin && m_tokens[i].newlineBefore && !isOperator(i - 1) && !isOperator(i)) {
                return i;
            }
            const std::string_view t = text(i);
            if (m_tokens[i].kind == Kind::Punct && t == ";") {
                return i;
            }
            // Brackets are skipped whole, so a `;` or line break inside a function body does not
            // end the field.
            if (m_tokens[i].kind == Kind::Punct && (t == "{" || t == "(" || t == "[")) {
                i = matching(i);
            } else {
                ++i;
            }
        }
        return classClose;
    }

    // Takes the fields out of one class and puts assignments in their place: `class A { x = 1;
    // static y = 2 }` gets `constructor() { this.x = (1); }` inside its body and `; A.y = (2);`
    // after it. The class's tokens are only marked here; run() writes the result.
    void moveClassFields(std::size_t classToken) {
        std::size_t i = classToken + 1;
        std::string name;
        // The name is needed for static fields. `class {` and `class extends B {` leave it empty.
        if (i < m_tokens.size() && m_tokens[i].kind == Kind::Identifier && text(i) != "extends") {
            name = std::string(text(i));
        }
        bool derived = false;
        while (i < m_tokens.size() && !is(i, Kind::Punct, "{")) {
            derived = derived || is(i, Kind::Identifier, "extends");
            // Brackets in the heritage are skipped whole, so that the `{` in `extends mix({})` is
            // not taken for the class body.
            i = is(i, Kind::Punct, "(") || is(i, Kind::Punct, "[") ? matching(i) : i + 1;
        }
        if (i >= m_tokens.size()) {
            return;
        }
        const std::size_t open = i;
        const std::size_t close = matching(open) - 1;
        if (exhausted()) {
            return;
        }
        std::vector<ClassField> fields;
        std::optional<std::size_t> constructorBody;
        // Each turn handles one member or stray `;` and moves `i` on itself; the loop header only
        // counts the work.
        for (i = open + 1; i < close && !exhausted(); ++m_work) {
            if (fields.size() > kMaxFields) {
                m_work = m_workLimit + 1; // not a class a script would have: leave it all as is
                return;
            }
            if (is(i, Kind::Punct, ";")) {
                ++i;
                continue;
            }
            const std::size_t start = i;
            bool isStatic = false;
            // Followed by `(` or `=`, `static` is the member's own name. The same test guards
            // `get`, `set` and `async` below, which may come in a row with `*`, as in `async
            // *items()`.
            if (is(i, Kind::Identifier, "static") && !is(i + 1, Kind::Punct, "(") &&
                !is(i + 1, Kind::Punct, "=")) {
                isStatic = true;
                ++i;
            }
            while ((is(i, Kind::Identifier, "get") || is(i, Kind::Identifier, "set") ||
                    is(i, Kind::Identifier, "async") || is(i, Kind::Punct, "*")) &&
                   !is(i + 1, Kind::Punct, "(") && !is(i + 1, Kind::Punct, "=")) {
                ++i;
            }
            const std::size_t nameToken = i;
            i = is(i, Kind::Punct, "[") ? matching(i) : i + 1;
            if (is(i, Kind::Punct, "(")) {
                const std::size_t body = matching(i);
                // matching() gives the index after the parameters' `)`, which is the body's `{`. A
                // static method called constructor is an ordinary one.
                if (!isStatic && text(nameToken) == "constructor") {
                    constructorBody = body;
                }
                i = is(body, Kind::Punct, "{") ? matching(body) : body;
                continue;
            }
            ClassField field;
            field.isStatic = isStatic;
            // An identifier is reached with a dot. Other names go in brackets: `"a-b"` gives
            // `["a-b"]`, and a computed name loses its own brackets first so that they are not
            // doubled.
            field.target =
                m_tokens[nameToken].kind == Kind::Identifier
                    ? "." + std::string(text(nameToken))
                    : "[" +
                          flat(is(nameToken, Kind::Punct, "[") ? nameToken + 1 : nameToken,
                               is(nameToken, Kind::Punct, "[") ? i - 1 : i) +
                          "]";
            // A field without a value is still assigned, so that the property exists on the
            // object.
            field.value = "undefined";
            std::size_t end = i;
            if (is(i, Kind::Punct, "=")) {
                end = initialiserEnd(i + 1, close);
                field.value = flat(i + 1, end);
            }
            if (is(end, Kind::Punct, ";")) {
                ++end;
            }
            if (field.isStatic && name.empty()) {
                return; // a static field of an anonymous class has nowhere to go
            }
            if (exhausted()) {
                return;
            }
            std::fill(m_removed.begin() + static_cast<std::ptrdiff_t>(start),
                      m_removed.begin() + static_cast<std::ptrdiff_t>(end), true);
            fields.push_back(std::move(field));
            // Moves at least one token on, so the loop comes to an end.
            i = std::max(end, start + 1);
        }
        std::string instance;
        std::string statics;
        // Fields keep their source order, since a value may use an earlier field. The parentheses
        // hold each value together as one expression.
        for (const ClassField& field : fields) {
            (field.isStatic ? statics : instance) += (field.isStatic ? name : std::string("this")) +
                                                     field.target + " = (" + field.value + "); ";
        }
        if (!statics.empty()) {
            m_insertAfter[close] += "; " + statics;
        }
        if (instance.empty()) {
            return;
        }
        // The new constructor goes right after the class's `{`. In a derived class it passes its
        // arguments on, and the fields follow super() because `this` cannot be used before that
        // call.
        if (!constructorBody) {
            m_insertAfter[open] += derived ? " constructor(...ambrelArguments) { "
                                             "super(...ambrelArguments); " +
                                                 instance + "} "
                                           : " constructor() { " + instance + "} ";
            return;
        }
        // Without a base class the fields come first in the body, so the constructor's own code
        // already finds them set.
        std::size_t after = *constructorBody; // the body's `{`
        if (derived) {
            for (std::size_t j = after + 1; j + 1 < m_tokens.size() && j < close; ++j) {
                if (is(j, Kind::Identifier, "super") && is(j + 1, Kind::Punct, "(")) {
                    // For a derived class the place moves to the `)` of the first super call, or
                    // to the `;` after it. If there is no `;`, the inserted text starts with one:
                    // `super(a); this.x = (1);`.
                    after = matching(j + 1) - 1;
                    if (is(after + 1, Kind::Punct, ";")) {
                        ++after;
                    }
                    break;
                }
            }
        }
        m_insertAfter[after] += (is(after, Kind::Punct, ")") ? "; " : " ") + instance;
    }

    std::string_view m_source;
    // Must stay declared before m_removed and m_workLimit, which are built from its size.
    std::vector<Token> m_tokens;
    std::vector<bool> m_removed;
    std::map<std::size_t, std::string> m_insertAfter;
    // Shared by all classes of the text and not reset between them.
    std::size_t m_work = 0; // tokens looked at to match brackets
    std::size_t m_workLimit;
};

// `++` and `--` count as well, since they write to their operand.
bool isAssignment(std::string_view op) {
    return op == "=" || op == "+=" || op == "-=" || op == "*=" || op == "/=" || op == "%=" ||
           op == "&=" || op == "|=" || op == "^=" || op == "**=" || op == "<<=" || op == ">>=" ||
           op == ">>>=" || op == "&&=" || op == "||=" || op == "?\?=" || op == "++" || op == "--";
}

} // namespace

// Compares two lists of names, whatever scope they are in. `function f(a) { b = a; }` declares f
// and a but assigns b, so the answer is true; with `let b = a` it is false.
bool mayAddGlobals(std::string_view source) {
    std::vector<Token> tokens;
    Lexer lexer(source);
    if (!lexer.run(0, false, tokens)) {
        return true;
    }
    const auto text = [&](std::size_t i) {
        return source.substr(tokens[i].begin, tokens[i].end - tokens[i].begin);
    };
    std::vector<std::string_view> declared;
    std::vector<std::string_view> assigned;
    bool inParameters = false;  // of a function or a catch, up to the next ")"
    bool inDeclaration = false; // var, let or const, up to the statement's end
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const std::string_view t = text(i);
        const bool identifier = tokens[i].kind == Kind::Identifier;
        // With these a script can reach the global object or run code from text, which the
        // assignments seen here would not show.
        if (identifier && (t == "this" || t == "globalThis" || t == "eval" || t == "Function")) {
            return true;
        }
        if (tokens[i].kind == Kind::Punct) {
            inParameters = inParameters && t != ")";
            inDeclaration = inDeclaration && t != ";" && t != "{" && t != "}";
        }
        // A line break ends a declaration unless the line before ended in a comma, so `let a,` can
        // go on with `b` on the next line.
        if (tokens[i].newlineBefore && i > 0 && text(i - 1) != ",") {
            inDeclaration = false;
        }
        const bool afterDot = i > 0 && text(i - 1) == ".";
        if (!identifier || afterDot) {
            continue;
        }
        const std::string_view before = i > 0 ? text(i - 1) : std::string_view();
        // Inside parameters each identifier counts as declared. In `let a = 1, b = 2` the keyword
        // before it declares `a`, and the comma within the declaration declares `b`.
        if (inParameters || before == "var" || before == "let" || before == "const" ||
            before == "function" || before == "class" || (inDeclaration && before == ",")) {
            declared.push_back(t);
        }
        inDeclaration = inDeclaration || t == "var" || t == "let" || t == "const";
        if (t == "function" || t == "catch") {
            inParameters = true;
        }
        const std::string_view after = i + 1 < tokens.size() ? text(i + 1) : std::string_view();
        // An assignment operator follows the name, or `++` or `--` stands on either side of it.
        // Names after a dot were skipped above, as they are properties and not variables.
        if ((i + 1 < tokens.size() && tokens[i + 1].kind == Kind::Punct && isAssignment(after)) ||
            (i > 0 && tokens[i - 1].kind == Kind::Punct && (before == "++" || before == "--"))) {
            assigned.push_back(t);
        }
    }
    // Sorted for the binary search below. A script that assigns nothing gives false.
    std::sort(declared.begin(), declared.end());
    return std::any_of(assigned.begin(), assigned.end(), [&](std::string_view name) {
        return !std::binary_search(declared.begin(), declared.end(), name);
    });
}

std::string toEngineSyntax(std::string_view source) {
    std::vector<Token> tokens;
    Lexer lexer(source);
    // Text the lexer cannot follow goes to the engine as it is, so that any syntax error is
    // reported against the script's own text.
    if (!lexer.run(0, false, tokens)) {
        return std::string(source);
    }
    return Rewriter(source, std::move(tokens)).run();
}

} // namespace ambrel
