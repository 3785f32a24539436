/*
 * Packs each row's four texts back to back in one string and cuts them apart again by stored sizes
 * alone, so add() must write them in the order splitTexts() reads them.
 */
#include "frames/Tesk.h"

namespace ambrel {

// With sizes 16, 16 and 12, the body starts 44 bytes after `bytes`; the views copy nothing.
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

void FrameBatch::add(Tesk row, const TeskTexts& texts, const FrameRadio& frameRadio) {
    row.chunk = 0;
    // Taken before the texts go in, while the size is still where they will start.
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
    radio.push_back(frameRadio);
}

// `other` must be a different batch: add() may move the bytes its views point into.
void FrameBatch::append(const FrameBatch& other, std::size_t first, std::size_t count) {
    rows.reserve(rows.size() + count);
    for (std::size_t i = first; i < first + count; ++i) {
        Tesk row = other.rows[i];
        const TeskTexts texts = other.texts(i);
        add(row, texts, other.radio[i]);
    }
}

void FrameBatch::reserve(std::size_t rowCount, std::size_t byteCount) {
    rows.reserve(rowCount);
    radio.reserve(rowCount);
    bytes.reserve(byteCount);
}

// The vectors keep their capacity for the next fill.
void FrameBatch::clear() {
    rows.clear();
    radio.clear();
    bytes.clear();
}

} // namespace ambrel
