/*
 * Checks hexText and decodeHex against fixed inputs, down to the exact failure texts.
 */
#include "core/Hex.h"

#include <gtest/gtest.h>
#include <string>

namespace ambrel {
namespace {

TEST(Hex, EncodesTwoLowerCaseDigitsPerByte) {
    // The length is given because the first byte is zero and would otherwise end the string.
    EXPECT_EQ(hexText(std::string("\x00\x7f\x80\xff", 4)), "007f80ff");
}

TEST(Hex, DecodesDigitsAndNamesTheFirstBadByte) {
    // A bad byte is reported ahead of an odd length: "abg" names the g. Input is judged byte by
    // byte, so "中" fails on its first UTF-8 byte, E4, shown as U+00E4. Characters that do not
    // print, such as U+000D, appear without the quoted form.
    const struct {
        std::string_view text;
        std::string result; // bytes, or the failure text
        bool ok;
    } cases[] = {
        {"0a0B", "\x0a\x0b", true},
        {"", "", true},
        {"0a 0b", "hex: invalid byte: U+0020 ' '", false},
        {"abc", "hex: odd length hex string", false},
        {"abg", "hex: invalid byte: U+0067 'g'", false},
        {"0a\r\n0b", "hex: invalid byte: U+000D", false},
        {"ab\x7f", "hex: invalid byte: U+007F", false},
        {"0x12", "hex: invalid byte: U+0078 'x'", false},
        {"中", "hex: invalid byte: U+00E4 'ä'", false},
        {"a\xC2\xA0", "hex: invalid byte: U+00C2 'Â'", false},
        {"\xA0", "hex: invalid byte: U+00A0", false},
    };
    for (const auto& c : cases) {
        const auto decoded = decodeHex(c.text);
        ASSERT_EQ(decoded.ok(), c.ok) << c.text;
        EXPECT_EQ(decoded ? *decoded : decoded.error().message, c.result) << c.text;
    }
}

} // namespace
} // namespace ambrel
