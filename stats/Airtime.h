#pragma once

#include "core/Result.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace ambrel {

// How a LoRa frame was modulated: what the time on air depends on.
struct LoRaRate {
    int spreadingFactor = 0; // 5 to 12
    double bandwidthKhz = 0; // 125, 250, 500, …
};

struct AirtimeFigures {
    std::chrono::microseconds symbol{};
    std::chrono::microseconds total{};
};

// A LoRa data rate as gateways write it ("SF7BW125"); an FSK rate, a missing or a malformed
// one is an error, never a guess.
Result<LoRaRate> parseDataRate(std::string_view datr);

// A coding rate as gateways write it ("4/5" … "4/8"): 1 to 4.
Result<int> parseCodingRate(std::string_view codr);

// LoRaWAN framing around the application payload: MHDR (1), FHDR without options (7),
// FPort (1), MIC (4); a LoRa frame carries at most 255 bytes.
inline constexpr int kLoRaWanOverhead = 13;
inline constexpr std::size_t kMaxPhyPayload = 255;

// What the statistics need of a frame's radio, read from its body as it is decoded.
struct FrameRadio {
    std::uint8_t spreadingFactor = 0; // 0: not a LoRa rate
    std::uint8_t codingRate = 0;      // 1 to 4; 0: not known
    std::uint8_t channel = 0;         // of the first reception record
    bool hasChannel = false;
    float bandwidthKhz = 0;
    std::uint8_t receptions = 0;    // gateway reception records in the body
    bool adr = false;               // the device asked for adaptive data rate
    std::uint32_t payloadBytes = 0; // of the application payload

    // From the texts of the body ("SF7BW125", "4/5").
    static FrameRadio of(std::string_view datr, std::string_view codr, std::size_t payloadBytes);
    LoRaRate rate() const { return {spreadingFactor, bandwidthKhz}; }
    // Its time on air; none without a LoRa rate and coding rate, or for a payload no LoRa
    // frame can carry.
    Result<AirtimeFigures> airtime() const;
};

// The time on air of one frame, from the LoRa modem's formula (Semtech's LoRa modem designer's
// guide): a preamble of 8 symbols, explicit header, low-data-rate optimisation when a symbol
// lasts 16 ms or more. Uplinks carry a payload CRC, LoRaWAN downlinks none.
AirtimeFigures timeOnAir(const LoRaRate& rate, int codingRate, std::size_t phyPayloadBytes,
                         bool crc = true);

// The nominal bit rate: SF × BW / 2^SF × 4 / (4 + CR), in bits per second.
double bitRate(const LoRaRate& rate, int codingRate);

// "SF7 / 125 kHz"
std::string dataRateText(const LoRaRate& rate);

} // namespace ambrel
