/*
 * Feeds hex-written frames to decodeCayenneLpp and compares the JSON, errors and warnings that
 * come back as exact text, so member order and number formatting are part of what is checked. One
 * test covers frames that decode without a warning, the other covers frames that are refused and a
 * channel that occurs twice. Both build raw bytes with the same helper and keep no state between
 * cases.
 */
#include "codecs/CayenneLpp.h"
#include "core/Hex.h"

#include <gtest/gtest.h>

namespace ambrel {
namespace {

std::string bytes(std::string_view hex) {
    return decodeHex(hex).value();
}

// Values of the examples in the format's description, keyed as the network servers key them.
TEST(CayenneLpp, DecodesEveryStandardType) {
    const struct {
        const char* hex;
        const char* data;
    } cases[] = {
        {"03670110", R"({"temperature_3":27.2})"},
        {"0367ff38", R"({"temperature_3":-20})"},
        {"010064", R"({"digital_in_1":100})"},
        {"020101", R"({"digital_out_2":1})"},
        {"0402ff9c", R"({"analog_in_4":-1})"},
        {"050304d2", R"({"analog_out_5":12.34})"},
        {"066500c8", R"({"luminosity_6":200})"},
        {"076601", R"({"presence_7":1})"},
        {"026864", R"({"relative_humidity_2":50})"},
        {"067327f8", R"({"barometric_pressure_6":1023.2})"},
        {"057104d2fb2e0000", R"({"accelerometer_5":{"x":1.234,"y":-1.234,"z":0}})"},
        {"088604d2fb2e0064", R"({"gyrometer_8":{"x":12.34,"y":-12.34,"z":1}})"},
        {"018806765ff2960a0003e8",
         R"({"gps_1":{"latitude":42.3519,"longitude":-87.9094,"altitude":10}})"},
        {"03670110056700ff", R"({"temperature_3":27.2,"temperature_5":25.5})"},
    };
    // The first frame reads as channel 3, type 0x67, then 0x0110 = 272 tenths, giving 27.2; in the
    // second, 0xff38 is the signed value -200, giving -20.
    for (const auto& c : cases) {
        const DecodedPayload decoded = decodeCayenneLpp(bytes(c.hex));
        // GoogleTest evaluates the streamed message only on failure, so front() is not called on
        // an empty error list.
        EXPECT_TRUE(decoded.ok()) << c.hex << ": " << decoded.errors.front();
        EXPECT_EQ(decoded.data, c.data) << c.hex;
        EXPECT_TRUE(decoded.warnings.empty()) << c.hex;
    }
}

// Nothing is read past the end; each fault names where it is.
TEST(CayenneLpp, RefusesWhatIsCutShortOrUnknownNamingTheOffset) {
    const struct {
        const char* hex;
        const char* error;
    } cases[] = {
        {"", "CayenneLPP:负载为空"},
        {"03", "CayenneLPP:偏移 0 处的通道与类型不完整"},
        {"036701", "CayenneLPP:偏移 2 处的 temperature 数据不完整"},
        {"0399ff", "CayenneLPP:偏移 1 处的类型 0x99 未知"},
        {"03670110058806", "CayenneLPP:偏移 6 处的 gps 数据不完整"},
    };
    for (const auto& c : cases) {
        const DecodedPayload decoded = decodeCayenneLpp(bytes(c.hex));
        ASSERT_FALSE(decoded.ok()) << c.hex;
        EXPECT_EQ(decoded.errors.front(), c.error) << c.hex;
        EXPECT_TRUE(decoded.data.empty());
    }
    // Channel 3 comes twice, with 27.2 and then 0x0111 = 27.3: the later value keeps the key and
    // one warning tells of the clash.
    const DecodedPayload twice = decodeCayenneLpp(bytes("0367011003670111"));
    EXPECT_EQ(twice.data, R"({"temperature_3":27.3})");
    EXPECT_EQ(twice.warnings.size(), 1u);
}

} // namespace
} // namespace ambrel
