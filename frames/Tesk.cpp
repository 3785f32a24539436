#include "frames/Tesk.h"

namespace ambrel {

TeskTexts splitTexts(const Tesk& row, const char* bytes) {
    TeskTexts texts;
    texts.devEui = {bytes, row.devEuiSize};
    bytes += row.devEuiSize;
    texts.gatewayId = {bytes, row.gatewaySize};
    bytes += row.gatewaySize;
    texts.payload = {bytes, row.payloadSize};
    bytes += row.payloadSize;
    texts.body = {bytes, row.bodySize};
    return texts;
}

void FrameBatch::add(Tesk row, const TeskTexts& texts) {
    row.chunk = 0;
    row.offset = static_cast<std::uint32_t>(bytes.size());
    row.devEuiSize = static_cast<std::uint32_t>(texts.devEui.size());
    row.gatewaySize = static_cast<std::uint32_t>(texts.gatewayId.size());
    row.payloadSize = static_cast<std::uint32_t>(texts.payload.size());
    row.bodySize = static_cast<std::uint32_t>(texts.body.size());
    bytes += texts.devEui;
    bytes += texts.gatewayId;
    bytes += texts.payload;
    bytes += texts.body;
    rows.push_back(row);
}

void FrameBatch::append(const FrameBatch& other) {
    const auto shift = static_cast<std::uint32_t>(bytes.size());
    bytes += other.bytes;
    rows.reserve(rows.size() + other.rows.size());
    for (Tesk row : other.rows) {
        row.offset += shift;
        rows.push_back(row);
    }
}

void FrameBatch::clear() {
    rows.clear();
    bytes.clear();
}

} // namespace ambrel
