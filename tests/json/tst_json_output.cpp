/*
 * Checks the writing side of JSON: laying out an existing body for reading, escaping strings,
 * writing numbers, encoding a downlink message, and Base64 in both directions. The layout tests
 * treat a body as tokens that must come through unchanged, with just the blanks between them
 * replaced. Size limits are tested too, because nesting could otherwise make the output far larger
 * than the input.
 */
#include "json/Base64.h"
#include "json/JsonWriter.h"
#include "json/Reindent.h"
#include "messages/DownlinkMessage.h"

#include <cmath>
#include <gtest/gtest.h>
#include <string>

namespace ambrel {
namespace {

TEST(Reindent, LaysOutTheExampleBody) {
    EXPECT_EQ(reindentJson(R"({"app":{"moteeui":"0011"}})"),
              "{\n  \"app\": {\n    \"moteeui\": \"0011\"\n  }\n}");
}

TEST(Reindent, CopiesTokensAndKeepsTrailingBlanks) {
    // Blanks between tokens are replaced by the layout, but those after the value are copied as
    // they are. Braces and commas inside a string must not open a level or break a line, and empty
    // containers stay closed on one line.
    const struct {
        std::string_view in;
        std::string_view out;
    } cases[] = {
        {" { \"a\" : [ 1 , -2.5e3 , true , null ] , \"b\" : { } , \"c\" : [ ] }\n",
         "{\n  \"a\": [\n    1,\n    -2.5e3,\n    true,\n    null\n  ],\n  \"b\": {},\n  \"c\": "
         "[]\n}\n"},
        {R"({"k\"{,":"\u00e9 [x]"})", "{\n  \"k\\\"{,\": \"\\u00e9 [x]\"\n}"},
        {"null \r\n ", "null \r\n "},
        {"[[]]", "[\n  []\n]"},
        {"\"s\"", "\"s\""},
        {"{\"a\":[{\"b\":1}]}", "{\n  \"a\": [\n    {\n      \"b\": 1\n    }\n  ]\n}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.in));
        EXPECT_EQ(reindentJson(c.in), c.out);
    }
}

// Drops blanks inside strings as well, so it compares tokens exactly just for bodies whose strings
// hold none, as is the case below.
std::string withoutBlanks(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c != ' ' && c != '\n') {
            out += c;
        }
    }
    return out;
}

// Two spaces per level per line would grow a deeply nested body with the square of its depth:
// hostile bodies must stay within a small multiple of their size and keep every token.
TEST(Reindent, StaysWithinAFewTimesTheBodyAndKeepsEveryToken) {
    const auto nested = [](int depth, const std::string& inside) {
        return std::string(static_cast<std::size_t>(depth), '[') + inside +
               std::string(static_cast<std::size_t>(depth), ']');
    };
    std::string wide = "1";
    for (int i = 0; i < 200000; ++i) {
        wide += ",1";
    }
    // Three ways to grow: depth alone, many elements at the deepest indented level, and a few
    // levels past the limit. Fully indented, 100000 levels would need about 10^10 spaces on the
    // way down.
    const std::string cases[] = {nested(100000, "1"), nested(kMaxIndentedDepth, wide),
                                 nested(kMaxIndentedDepth + 6, "{\"a\":1}")};
    for (const std::string& body : cases) {
        const std::string laidOut = reindentJson(body);
        EXPECT_LE(laidOut.size(), (kReindentGrowth + 1) * body.size() + kReindentSlack);
        EXPECT_EQ(withoutBlanks(laidOut), body);
    }
    // Up to the limit the layout is the usual one; below it a container stays on one line.
    const std::string deep = reindentJson(cases[2]);
    const std::string indent(2 * kMaxIndentedDepth, ' ');
    // The first kMaxIndentedDepth brackets each get their own line; the six beyond them and the
    // object stay together on one line, with a space after the colon.
    EXPECT_NE(deep.find("\n" + indent + "[[[[[[{\"a\": 1}]]]]]]\n"), std::string::npos) << deep;
}

TEST(JsonWriter, EscapesAsTheWireFormatRequires) {
    const struct {
        std::string_view in;
        std::string_view out;
    } cases[] = {
        {"plain 中文", "\"plain 中文\""},
        {"q\"b\\", R"("q\"b\\")"},
        {"\n\r\t\b\f\x01\x1f", R"("\n\r\t\u0008\u000c\u0001\u001f")"},
        {"<a>&", R"("\u003ca\u003e\u0026")"},
        {"\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xA7", "\"\\u2028\\u2029\xE2\x80\xA7\""},
        {"a\xFF\xC3", R"("a\ufffd\ufffd")"},
        {"C:\\certs\\ca.crt", R"("C:\\certs\\ca.crt")"},
    };
    for (const auto& c : cases) {
        std::string out;
        json::appendString(out, c.in);
        EXPECT_EQ(out, c.out);
    }
}

TEST(JsonWriter, WritesWholeNumbersAsIntegersAndOthersShortest) {
    // 1e300 is a whole number too, but is written with an exponent. 9007199254740991 is 2^53 - 1
    // and must keep every digit. NaN has no JSON form and becomes null.
    const struct {
        double value;
        const char* text;
    } cases[] = {{1e6, "1000000"},
                 {-3, "-3"},
                 {0.1, "0.1"},
                 {1e300, "1e+300"},
                 {9007199254740991.0, "9007199254740991"},
                 {std::nan(""), "null"}};
    for (const auto& c : cases) {
        std::string out;
        json::appendNumber(out, c.value);
        EXPECT_EQ(out, c.text);
    }
}

TEST(Downlink, EncodesCompactlyWithoutAZeroSeqno) {
    DataDownPayload down;
    down.App.MoteEui = "0102030405060708";
    down.App.Token = 5003000;
    down.App.UserData.Port = 10;
    // The payload is set as raw bytes; encoding turns it into Base64.
    down.App.UserData.Payload = "Hello";
    EXPECT_EQ(encodeDownlink(down), R"({"app":{"moteeui":"0102030405060708","token":5003000,)"
                                    R"("userdata":{"port":10,"payload":"SGVsbG8="}}})");
    // A sequence number other than zero appears ahead of the port. An empty payload, in contrast
    // to a zero number, is still written.
    down.App.UserData.Seqno = 7;
    down.App.MoteEui = "<1>";
    down.App.UserData.Payload.clear();
    EXPECT_EQ(encodeDownlink(down), R"({"app":{"moteeui":"\u003c1\u003e","token":5003000,)"
                                    R"("userdata":{"seqno":7,"port":10,"payload":""}}})");
}

TEST(Base64, RoundTripsEveryLength) {
    std::string bytes;
    // Lengths 0 to 39 cover each remainder by three, and so each amount of padding. From n = 4 on,
    // 148 and other values above 127 appear as well.
    for (int n = 0; n < 40; ++n) {
        std::string decoded;
        EXPECT_TRUE(decodeBase64(encodeBase64(bytes), decoded));
        EXPECT_EQ(decoded, bytes);
        bytes += static_cast<char>(n * 37);
    }
}

TEST(Base64, DecodesAfterWhatIsThereSkipsLineBreaksAndRefusesBadPadding) {
    struct Case {
        std::string_view text;
        bool ok;
        std::string_view bytes; // after "x", what was there
    };
    // Line breaks are skipped even between two padding signs. "SGVsbG8" is refused because its
    // seven characters lack the closing "=", and "SGVs=G8=" because padding stands in the middle.
    for (const Case& c : std::initializer_list<Case>{
             {"SGVsbG8=", true, "Hello"},
             {"SGVs\r\nbG8=\n", true, "Hello"},
             {"SGVsbA==", true, "Hell"},
             {"SGVsbA=\n=", true, "Hell"},
             {"", true, ""},
             {"SGVsbG8", false, ""},
             {"SGVsbG8=x", false, ""},
             {"SGVs=G8=", false, ""},
             {"S===", false, ""},
             {"SGV*", false, ""},
         }) {
        // Decoding appends, so the output starts with a byte that has to survive both success and
        // refusal.
        std::string out = "x";
        const Status decoded = decodeBase64(c.text, out);
        EXPECT_EQ(bool(decoded), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(out, "x" + std::string(c.bytes)) << c.text;
        } else {
            EXPECT_EQ(out.substr(0, 1), "x") << c.text;
            // A refused text may leave some decoded bytes behind, but no more than the text was
            // long.
            EXPECT_LE(out.size(), 1 + c.text.size()) << "no room left over: " << c.text;
        }
    }
}

} // namespace
} // namespace ambrel
