/*
 * Checks the JSON reader from two sides: which texts it accepts and how it words the first fault,
 * and what its strings and numbers decode to. The two helpers run a reader over a whole text and
 * call finish() last, so that anything left after the value counts as a fault. The number tests
 * compare a quick conversion for short decimals with std::from_chars, which takes over whenever
 * the quick one declines.
 */
#include "json/JsonFields.h"
#include "json/JsonReader.h"

#include <bit>
#include <charconv>
#include <cstdint>
#include <gtest/gtest.h>
#include <random>
#include <string>

namespace ambrel::json {
namespace {

// The syntax fault of a whole text, or "" when it is one valid JSON value.
std::string syntaxFault(std::string_view text) {
    Reader reader(text);
    reader.skipValue();
    reader.finish();
    // The reader remembers a failure instead of throwing, so both calls above can run before it is
    // asked.
    return reader.failed() ? reader.syntaxError() : std::string();
}

std::string decodedText(std::string_view literal) {
    Reader reader(literal);
    std::string out;
    reader.readString(out);
    reader.finish();
    EXPECT_FALSE(reader.failed()) << reader.syntaxError();
    return out;
}

TEST(JsonReader, DecodesTextsResolvingEscapesAndRepairingBadUnicode) {
    // A high and a low surrogate escape join into one character: d83d and de00 give U+1F600. A
    // lone one becomes U+FFFD (EF BF BD), and the escape after it is still read by itself, so in
    // d83d d83d de00 the last two pair up. Raw bytes that are not UTF-8 are replaced one for one,
    // three for ED A0 80.
    const struct {
        std::string_view literal;
        std::string_view expected;
    } cases[] = {
        {R"("plain")", "plain"},
        {R"("\/\b\f\n\r\t\"\\")", "/\b\f\n\r\t\"\\"},
        {R"("\u00e9\u4E2D")", "\xC3\xA9\xE4\xB8\xAD"},
        {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
        {R"("\ud83d")", "\xEF\xBF\xBD"},
        {R"("\ude00x")", "\xEF\xBF\xBDx"},
        {R"("\ud83d\u0041")", "\xEF\xBF\xBD"
                              "A"},
        {R"("\ud83d\ud83d\ude00")", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
        {"\"\xE4\xB8\xAD\"", "\xE4\xB8\xAD"},
        {"\"a\xFF"
         "b\"",
         "a\xEF\xBF\xBD"
         "b"},
        {"\"\xED\xA0\x80\"", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\"\xE4\xB8\"", "\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.literal));
        EXPECT_EQ(decodedText(c.literal), c.expected);
    }
}

TEST(JsonReader, ReportsTheFirstSyntaxFaultNamingTheCharacter) {
    // Characters outside printable ASCII are named by their byte value, so a byte order mark shows
    // up as 0xEF. In "01" the number ends after the zero, which makes the 1 a character after the
    // top-level value. Text that stops too early is reported as the end of input, whatever was
    // being read.
    const struct {
        std::string_view text;
        std::string_view fault;
    } cases[] = {
        {"", "unexpected end of JSON input"},
        {"  \n", "unexpected end of JSON input"},
        {R"({"a":1)", "unexpected end of JSON input"},
        {"\xEF\xBB\xBF{}", "invalid character 0xEF looking for beginning of value"},
        {"{} {}", "invalid character '{' after top-level value"},
        {"{}x", "invalid character 'x' after top-level value"},
        {"\"a\x01\"", "invalid character 0x01 in string literal"},
        {"\"a\nb\"", "invalid character 0x0A in string literal"},
        {R"("\x")", "invalid character 'x' in string escape code"},
        {R"("\u12G4")", "invalid character 'G' in \\u hexadecimal character escape"},
        {"[1,]", "invalid character ']' looking for beginning of value"},
        {"[1 2]", "invalid character '2' after array element"},
        {R"({"a" 1})", "invalid character '1' after object key"},
        {R"({"a":1,})", "invalid character '}' looking for beginning of object key string"},
        {R"({"a":1 "b":2})", "invalid character '\"' after object key:value pair"},
        {"{1:2}", "invalid character '1' looking for beginning of object key string"},
        {"01", "invalid character '1' after top-level value"},
        {"-", "unexpected end of JSON input"},
        {"-a", "invalid character 'a' in numeric literal"},
        {"1.e5", "invalid character 'e' in numeric literal"},
        {"+1", "invalid character '+' looking for beginning of value"},
        {"trux", "invalid character 'x' in literal true"},
        {"nul", "unexpected end of JSON input"},
        {"'a'", "invalid character ''' looking for beginning of value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        EXPECT_EQ(syntaxFault(c.text), c.fault);
    }
}

TEST(JsonReader, AcceptsEveryValueKindAndDeepNesting) {
    EXPECT_EQ(syntaxFault(R"( {"a":[1,-0.5e+3,true,false,null,"x",{},[]],"":{"b":{}}} )"), "");
    // A reader that called itself once a level could run out of stack at 200000 levels.
    const std::string deep = std::string(200000, '[') + std::string(200000, ']');
    EXPECT_EQ(syntaxFault(deep), "");
    EXPECT_EQ(syntaxFault(std::string(200000, '[')), "unexpected end of JSON input");
}

// The quick conversion of short numbers gives from_chars' double to the bit, or leaves the
// number to it.
TEST(JsonNumbers, ShortDecimalsConvertExactlyAsFromChars) {
    // Returns whether the quick conversion took the number, and compares the result when it did.
    // The bits are compared because 0.0 == -0.0 would hide a lost sign.
    const auto exact = [](const std::string& literal) {
        double expected = 0;
        std::from_chars(literal.data(), literal.data() + literal.size(), expected);
        if (const auto quick = detail::shortDecimal(literal)) {
            EXPECT_EQ(std::bit_cast<std::uint64_t>(*quick), std::bit_cast<std::uint64_t>(expected))
                << literal;
            return true;
        }
        return false;
    };
    // Whole numbers of 15 digits and powers of ten up to 1e22 are exact in a double, so one
    // multiplication or division of the two rounds just once and gives the nearest double.
    for (const char* literal : {"0", "-0", "-0.0", "470.3", "-20.0", "868.1", "0.1", "1e22",
                                "1E-22", "123456789012345", "1.5e+3", "0.000001", "-7.5"}) {
        EXPECT_TRUE(exact(literal)) << literal;
    }
    // Just past those limits: 16 digits, or a power of 23. "0.1e-22" belongs here because its
    // digit after the point makes it 1 times 10^-23.
    for (const char* literal : {"1234567890123456", "1e23", "1e-23", "0.1e-22", "1e400",
                                "1.7976931348623157e308", "4.9e-324"}) {
        EXPECT_FALSE(exact(literal)) << literal << " is left to from_chars";
    }
    // The fixed seed yields the same literals on each run, so a failure can be repeated.
    std::mt19937_64 random(7);
    int quick = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string literal = random() % 2 ? "-" : "";
        literal += std::to_string(random() % 1'000'000'000'000ULL);
        const auto point = random() % literal.size();
        // Keeps a digit in front of the point: position 0 and the place right after the sign are
        // skipped. The position is below the length, so a digit always follows too.
        if (point > 0 && literal[point - 1] != '-') {
            literal.insert(point, ".");
        }
        if (random() % 3 == 0) {
            // Exponents run from -25 to 24, so some literals fall outside the quick range and take
            // the other path.
            literal += "e" + std::to_string(static_cast<int>(random() % 50) - 25);
        }
        quick += exact(literal) ? 1 : 0;
    }
    // Without this count the loop would also pass if the quick conversion declined each number,
    // since nothing would then be compared.
    EXPECT_GT(quick, 10000) << "most of them are short";
}

} // namespace
} // namespace ambrel::json
