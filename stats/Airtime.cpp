/*
 * Reads LoRa data and coding rates from text and computes time on air and bit rate from them.
 * Parsing is strict and returns an error for whatever it does not recognise. A frame's radio
 * record stores such failures as zeros, and the airtime calculation turns those zeros back into
 * errors before the formula runs.
 */
#include "stats/Airtime.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace ambrel {
namespace {

// The bandwidths a LoRa modem offers, in kHz (sub-GHz, then 2.4 GHz).
constexpr std::array<double, 14> kBandwidths{7.8, 10.4, 15.6, 20.8, 31.25, 41.7, 62.5,
                                             125, 250,  500,  203,  406,   812,  1625};

// Quotes at most 32 bytes of the text, so an oversized input cannot bloat the message.
Error notLoRa(std::string_view datr) {
    return Error{"数据速率 \"" + std::string(datr.substr(0, 32)) + (datr.size() > 32 ? "…" : "") +
                 "\" 不是 LoRa 速率"};
}

} // namespace

Result<LoRaRate> parseDataRate(std::string_view datr) {
    if (datr.size() > 16 || !datr.starts_with("SF")) {
        return notLoRa(datr);
    }
    const std::size_t bw = datr.find("BW");
    if (bw == std::string_view::npos) {
        return notLoRa(datr);
    }
    int sf = 0;
    // The text starts with "SF", so "BW" is found at 2 or later and the subtraction cannot wrap.
    const std::string_view sfText = datr.substr(2, bw - 2);
    const auto [sfEnd, sfError] = std::from_chars(sfText.data(), sfText.data() + sfText.size(), sf);
    const std::string_view bwText = datr.substr(bw + 2);
    double khz = 0;
    const auto [bwEnd, bwError] =
        std::from_chars(bwText.data(), bwText.data() + bwText.size(), khz);
    // Both numbers must use up their text entirely, which rejects "SF7xBW125" and empty numbers.
    // The bandwidth must lie near a known one, but is returned as written: "41.67" matches 41.7
    // and stays 41.67.
    if (sfError != std::errc{} || sfEnd != sfText.data() + sfText.size() || sf < 5 || sf > 12 ||
        bwError != std::errc{} || bwEnd != bwText.data() + bwText.size() ||
        std::none_of(kBandwidths.begin(), kBandwidths.end(),
                     [khz](double known) { return std::abs(known - khz) < 0.05; })) {
        return notLoRa(datr);
    }
    return LoRaRate{sf, khz};
}

Result<int> parseCodingRate(std::string_view codr) {
    if (codr.size() == 3 && codr[0] == '4' && codr[1] == '/' && codr[2] >= '5' && codr[2] <= '8') {
        return codr[2] - '4';
    }
    return Error{"编码率 \"" + std::string(codr.substr(0, 16)) + "\" 无效"};
}

// Expects a nonzero bandwidth and a coding rate of 1 to 4. For SF7 at 125 kHz, 4/5, 23 bytes with
// CRC: a symbol lasts 1.024 ms, the numerator is 200, ceil(200 / 28) * 5 + 8 gives 48 symbols, and
// with the preamble's 12.25 the total is 61.696 ms.
AirtimeFigures timeOnAir(const LoRaRate& rate, int codingRate, std::size_t phyPayloadBytes,
                         bool crc) {
    const int sf = rate.spreadingFactor;
    const double symbolSeconds = std::ldexp(1.0, sf) / (rate.bandwidthKhz * 1000);
    // At 125 kHz this applies from SF11 (16.384 ms) but not at SF10 (8.192 ms).
    const int lowRateOptimise = symbolSeconds >= 0.016 ? 1 : 0;
    const double preamble = 8 + 4.25;
    const double numerator =
        8.0 * static_cast<double>(phyPayloadBytes) - 4.0 * sf + 28 + (crc ? 16 : 0);
    // A short payload at a high spreading factor can make the numerator negative; the 8 fixed
    // symbols remain.
    const double payloadSymbols =
        8 +
        std::max(std::ceil(numerator / (4.0 * (sf - 2 * lowRateOptimise))) * (codingRate + 4), 0.0);
    const auto micros = [](double seconds) {
        return std::chrono::microseconds(std::llround(seconds * 1e6));
    };
    return {micros(symbolSeconds), micros((preamble + payloadSymbols) * symbolSeconds)};
}

FrameRadio FrameRadio::of(std::string_view datr, std::string_view codr, std::size_t payloadBytes) {
    FrameRadio radio;
    if (const Result<LoRaRate> rate = parseDataRate(datr); rate) {
        radio.spreadingFactor = static_cast<std::uint8_t>(rate->spreadingFactor);
        radio.bandwidthKhz = static_cast<float>(rate->bandwidthKhz);
    }
    if (const Result<int> coding = parseCodingRate(codr); coding) {
        radio.codingRate = static_cast<std::uint8_t>(*coding);
    }
    // Capping before the cast keeps a huge size from wrapping round to a small, plausible one.
    radio.payloadBytes = static_cast<std::uint32_t>(std::min<std::size_t>(payloadBytes, 1u << 31));
    return radio;
}

Result<AirtimeFigures> FrameRadio::airtime() const {
    if (spreadingFactor == 0) {
        return Error{"不是 LoRa 速率"};
    }
    if (codingRate == 0) {
        return Error{"编码率未知"};
    }
    // A payload of 242 bytes just fits (255); 243 is refused.
    const std::size_t phy = std::size_t{payloadBytes} + kLoRaWanOverhead;
    if (phy > kMaxPhyPayload) {
        return Error{"负载长于 LoRa 帧所能承载"};
    }
    return timeOnAir(rate(), codingRate, phy);
}

// SF7 at 125 kHz with 4/5 gives 5468.75 bits per second.
double bitRate(const LoRaRate& rate, int codingRate) {
    return rate.spreadingFactor * rate.bandwidthKhz * 1000 / std::ldexp(1.0, rate.spreadingFactor) *
           4.0 / (4 + codingRate);
}

std::string dataRateText(const LoRaRate& rate) {
    char text[48];
    std::snprintf(text, sizeof text, "SF%d / %g kHz", rate.spreadingFactor, rate.bandwidthKhz);
    return text;
}

} // namespace ambrel
