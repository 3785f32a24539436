#pragma once

#include "frames/Tesk.h"
#include "plans/PlanJudge.h"

#include <cstdint>

namespace ambrel {

// Row `i` of a batch as the judge sees it; `index` is its arrival number. Its texts point into
// the batch.
inline JudgedFrame judgedFrame(const FrameBatch& batch, std::size_t i, std::int64_t index) {
    const Tesk& row = batch.rows[i];
    const TeskTexts texts = batch.texts(i);
    JudgedFrame frame;
    frame.index = index;
    frame.devEui = texts.devEui;
    frame.gatewayEui = texts.gatewayId;
    frame.time = row.Time;
    frame.counter = row.FCnt;
    frame.port = row.FPort;
    frame.hasReception = row.hasGateway;
    frame.rssi = row.Rssi;
    frame.snr = row.LoRaSNR;
    frame.frequency = row.Frequency;
    frame.radio = batch.radio[i];
    return frame;
}

} // namespace ambrel
