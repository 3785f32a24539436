#include "stats/Airtime.h"
#include "stats/RadioUsage.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <string>

namespace ambrel {
namespace {

using std::chrono::microseconds;

// Each figure is the LoRa modem's formula (Semtech AN1200.13, "LoRa Modem Designer's Guide",
// section 4; the same in the SX1276 datasheet, 4.1.1.7) worked by hand: Tsym = 2^SF / BW,
// preamble 8 + 4.25 symbols, payload symbols 8 + max(ceil((8 PL - 4 SF + 28 + 16 CRC) /
// (4 (SF - 2 DE))) (CR + 4), 0), DE = 1 when Tsym >= 16 ms. The first two are the figures the
// issue quotes (≈ 46 ms, ≈ 2.47 s), which LoRaWAN airtime tables give too.
TEST(Airtime, FollowsTheModemFormula) {
    const struct {
        const char* datr;
        int codingRate;
        std::size_t phyBytes;
        bool crc;
        double milliseconds;
        double symbolMilliseconds;
    } cases[] = {
        {"SF7BW125", 1, 13, true, 46.336, 1.024},      // 33 + 12.25 symbols
        {"SF12BW125", 1, 51, true, 2465.792, 32.768},  // DE on: 63 + 12.25 symbols
        {"SF10BW125", 1, 13, true, 288.768, 8.192},    // 23 + 12.25
        {"SF11BW125", 1, 13, true, 577.536, 16.384},   // DE on at 16.384 ms: 23 + 12.25
        {"SF7BW250", 1, 13, true, 23.168, 0.512},      // 33 + 12.25
        {"SF9BW125", 4, 20, true, 246.784, 4.096},     // coding rate 4/8: 48 + 12.25
        {"SF12BW125", 1, 13, false, 1155.072, 32.768}, // a downlink, no CRC: 23 + 12.25
    };
    for (const auto& c : cases) {
        const Result<LoRaRate> rate = parseDataRate(c.datr);
        ASSERT_TRUE(rate) << c.datr;
        const AirtimeFigures figures = timeOnAir(*rate, c.codingRate, c.phyBytes, c.crc);
        EXPECT_EQ(figures.total, microseconds(std::llround(c.milliseconds * 1000))) << c.datr;
        EXPECT_EQ(figures.symbol, microseconds(std::llround(c.symbolMilliseconds * 1000)))
            << c.datr;
    }
}

// What is not a LoRa rate or a coding rate gives no figure, never a guess.
TEST(Airtime, RefusesWhatIsNoLoRaRate) {
    for (const std::string& datr :
         {std::string("SF0BW125"), std::string("SF13BW125"), std::string("SF7BW0"),
          std::string("SF7BW9999999"), std::string("SF7BW125x"), std::string(""),
          std::string(1 << 20, 'S'), std::string("50000"), std::string("SF7"), std::string("BW125"),
          std::string("SF-7BW125"), std::string("sf7bw125")}) {
        EXPECT_FALSE(parseDataRate(datr)) << datr.substr(0, 16);
    }
    EXPECT_EQ(parseDataRate("SF12BW500")->spreadingFactor, 12);
    EXPECT_EQ(parseDataRate("SF10BW62.5")->bandwidthKhz, 62.5);
    for (const char* codr : {"4/9", "5/4", "4/0", "", "4/5 ", "4/55"}) {
        EXPECT_FALSE(parseCodingRate(codr)) << codr;
    }
    EXPECT_EQ(parseCodingRate("4/5").value(), 1);
    EXPECT_EQ(parseCodingRate("4/8").value(), 4);

    EXPECT_EQ(FrameRadio::of("SF7BW125", "4/5", 0).airtime()->total, microseconds(46336));
    EXPECT_FALSE(FrameRadio::of("SF7BW125", "4/5", 1 << 20).airtime()); // no LoRa frame
    EXPECT_FALSE(FrameRadio::of("SF7BW125", "", 10).airtime());
    EXPECT_FALSE(FrameRadio::of("50000", "4/5", 10).airtime());
}

// The hour slides with the newest frame; frames out of time order go where they belong, those
// older than the hour nowhere; the duty cycle is never negative or infinite.
TEST(AirtimeWindow, KeepsTheLastHourOfTheNewestFrame) {
    AirtimeWindow window;
    const auto at = [](std::int64_t seconds) { return WallSeconds(std::chrono::seconds(seconds)); };
    EXPECT_EQ(window.dutyCycle(), 0);
    window.add(at(1000), std::chrono::seconds(10));
    window.add(at(2000), std::chrono::seconds(20));
    EXPECT_EQ(window.total(), std::chrono::seconds(30));
    window.add(at(1500), std::chrono::seconds(5)); // late, but within the hour
    EXPECT_EQ(window.total(), std::chrono::seconds(35));
    window.add(at(4700), std::chrono::seconds(1)); // 1000 falls out
    EXPECT_EQ(window.total(), std::chrono::seconds(26));
    window.add(at(100), std::chrono::seconds(50)); // long before the hour shown
    EXPECT_EQ(window.total(), std::chrono::seconds(26));
    EXPECT_DOUBLE_EQ(window.dutyCycle(), 26.0 / 3600);
    window.add(at(20000), std::chrono::seconds(36));
    EXPECT_DOUBLE_EQ(window.dutyCycle(), 0.01);

    EXPECT_FALSE(frequencyKey(std::numeric_limits<double>::quiet_NaN()));
    EXPECT_FALSE(frequencyKey(-868.1));
    EXPECT_FALSE(frequencyKey(1e308));
    EXPECT_EQ(frequencyKey(868.1).value(), 868100);
}

} // namespace
} // namespace ambrel
