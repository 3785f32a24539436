/*
 * Checks how a filled-in form becomes a downlink message: a topic built from the gateway EUI and a
 * JSON body with a token and a Base64 payload. The tests start from one valid form and change
 * single fields, so that a different result can be traced to that change. The token rule and the
 * payload limits are tested on their own.
 */
#include "downlink/Downlink.h"

#include <gtest/gtest.h>

namespace ambrel {
namespace {

DownlinkForm workedExample() {
    DownlinkForm form;
    form.connected = true;
    form.devEUI = "0102030405060708";
    form.gwEUI = "1112131415161718";
    form.fPort = 10;
    form.ascii = false;
    // In hex mode this is the five bytes of "Hello", which the body carries as "SGVsbG8=".
    form.msg = "48656C6C6F";
    form.freq = 500.3;
    form.sf = 0;
    return form;
}

TEST(Downlink, BuildsTheWorkedExample) {
    TokenGenerator random;
    const auto down = buildDownlink(workedExample(), random);
    ASSERT_TRUE(down) << down.error().message;
    EXPECT_EQ(down->topic, "/gateway/1112131415161718/down");
    EXPECT_EQ(down->body, R"({"app":{"moteeui":"0102030405060708","token":5003000,)"
                          R"("userdata":{"port":10,"payload":"SGVsbG8="}}})");
}

TEST(Downlink, TokenComesFromFrequencyAndSpreadingFactor) {
    // The token is the frequency times 1000, cut to a whole number, with the spreading factor
    // appended as a digit. 512.3 times 1000 falls just below 512300 in a double, hence 512299 and
    // then 2. -1.5 gives -15000, which wraps to 4294952296 in 32 bits.
    const struct {
        double freq;
        int sf;
        std::uint32_t token;
    } cases[] = {
        {500.3, 0, 5003000}, {500.3, 5, 5003005},    {470.3, 5, 4703005}, {512.3, 2, 5122992},
        {0, 0, 0},           {-1.5, 0, 4294952296u}, {868.1, 3, 8681003},
    };
    TokenGenerator random;
    for (const auto& c : cases) {
        EXPECT_EQ(downlinkToken(c.freq, c.sf, random), c.token) << c.freq << " SF" << c.sf;
    }
    // Too large for the digits to form a 64-bit number: values of the unseeded generator.
    TokenGenerator fresh;
    // Both generators start in the same default state, so each fallback must draw exactly one
    // value or the later comparisons fall out of step. 1e15 gives 1e19 after scaling and the
    // appended digit, above the signed 64-bit maximum of about 9.2e18.
    TokenGenerator expected;
    EXPECT_EQ(downlinkToken(1e15, 0, fresh), static_cast<std::uint32_t>(expected()));
    EXPECT_EQ(downlinkToken(1e300, 0, fresh), static_cast<std::uint32_t>(expected()));
    EXPECT_EQ(downlinkToken(-1e16, 1, fresh), static_cast<std::uint32_t>(expected()));
}

TEST(Downlink, ChecksTheFormInOrder) {
    const auto failure = [](auto change) {
        DownlinkForm form = workedExample();
        change(form);
        TokenGenerator random;
        const auto down = buildDownlink(form, random);
        return down ? std::string("sent") : down.error().message;
    };
    const std::string fields = "终端EUI,消息不能为空,端口需大于0";
    // An empty form breaks several rules at once; the connection message shows which one is
    // checked first.
    EXPECT_EQ(failure([](DownlinkForm& f) { f = {}; }), "请先连接服务器");
    EXPECT_EQ(failure([](DownlinkForm& f) { f.devEUI.clear(); }), fields);
    EXPECT_EQ(failure([](DownlinkForm& f) { f.msg.clear(); }), fields);
    EXPECT_EQ(failure([](DownlinkForm& f) { f.fPort = 0; }), fields);
    EXPECT_EQ(failure([](DownlinkForm& f) { f.fPort = -3; }), fields);
    EXPECT_EQ(failure([](DownlinkForm& f) { f.fPort = 256; }), "终端端口需在1到255之间");
    EXPECT_EQ(failure([](DownlinkForm& f) { f.fPort = 255; }), "sent");
    // The EUI is tested for being empty, not for being blank, so three spaces go through.
    EXPECT_EQ(failure([](DownlinkForm& f) { f.devEUI = "   "; }), "sent");
    EXPECT_EQ(failure([](DownlinkForm& f) { f.msg = "abg"; }),
              "hex数据格式错误:hex: invalid byte: U+0067 'g'");
}

TEST(Downlink, TextModeSendsTheUtf8BytesAndEscapesTheDeviceEui) {
    DownlinkForm form = workedExample();
    form.ascii = true;
    // In text mode "0a 0b" stays five characters; the payload is these, CR, LF and the three bytes
    // of 中, ten bytes in all.
    form.msg = "0a 0b\r\n中";
    form.devEUI = "<A&B>";
    form.gwEUI = "";
    TokenGenerator random;
    const auto down = buildDownlink(form, random);
    ASSERT_TRUE(down);
    // An empty gateway EUI is not refused and leaves an empty level in the topic.
    EXPECT_EQ(down->topic, "/gateway//down");
    EXPECT_EQ(down->body, R"({"app":{"moteeui":"\u003cA\u0026B\u003e","token":5003000,)"
                          R"("userdata":{"port":10,"payload":"MGEgMGINCuS4rQ=="}}})");
}

// The payload a downlink can carry shrinks with the data rate.
TEST(Downlink, PayloadLimitFollowsTheSpreadingFactor) {
    const std::pair<int, std::size_t> limits[] = {{12, 51}, {10, 51}, {9, 115}, {8, 222}, {7, 222}};
    for (const auto& [sf, bytes] : limits) {
        EXPECT_EQ(maxDownlinkPayload(sf), bytes) << "SF" << sf;
    }
}

} // namespace
} // namespace ambrel
