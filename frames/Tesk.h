#pragma once

#include "core/Time.h"
#include "stats/Airtime.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ambrel {

// One received frame, kept compactly: numbers as numbers, the reception time as seconds since
// the epoch, and its texts (device EUI, gateway EUI, payload bytes, raw body) side by side in
// one block of the table's byte storage. Cell texts are made only when a view asks.
struct Tesk {
    std::int64_t Index = 0;
    std::int64_t Rssi = 0;
    double LoRaSNR = 0;
    double Frequency = 0;
    WallSeconds Time{};
    std::uint32_t chunk = 0; // where the texts start in the byte storage
    std::uint32_t offset = 0;
    std::uint32_t devEuiSize = 0;
    std::uint32_t gatewaySize = 0;
    std::uint32_t payloadSize = 0;
    std::uint32_t bodySize = 0;
    std::uint32_t FCnt = 0;
    std::uint8_t FPort = 0;
    bool checked = false;
    // False for a frame without any gateway reception record: its gateway, RSSI and SNR
    // cells are empty.
    bool hasGateway = false;

    std::size_t textSize() const {
        return std::size_t{devEuiSize} + gatewaySize + payloadSize + bodySize;
    }
};

// The texts of one row, as views into wherever its bytes are kept.
struct TeskTexts {
    std::string_view devEui;
    std::string_view gatewayId;
    std::string_view payload;
    std::string_view body;
};

TeskTexts splitTexts(const Tesk& row, const char* bytes);

// Rows made on the network thread, on their way to the table, with what the statistics need of
// each frame's radio beside them. Row offsets point into `bytes`.
struct FrameBatch {
    std::vector<Tesk> rows;
    std::vector<FrameRadio> radio; // one per row
    std::string bytes;

    void add(Tesk row, const TeskTexts& texts, const FrameRadio& frameRadio = {});
    // Appends `count` rows of `other` from its row `first` on, after these.
    void append(const FrameBatch& other, std::size_t first, std::size_t count);
    void reserve(std::size_t rowCount, std::size_t byteCount);
    TeskTexts texts(std::size_t i) const {
        return splitTexts(rows[i], bytes.data() + rows[i].offset);
    }
    void clear();
    bool empty() const { return rows.empty(); }
};

} // namespace ambrel
