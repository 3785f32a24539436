#include "frames/UplinkIntake.h"

#include <algorithm>

namespace ambrel {

IntakeOutcome UplinkIntake::handleUplink(std::string_view body, WallSeconds receivedAt,
                                         FrameBatch& batch) {
    if (const Status decoded = decodeUplink(body, m_payload); !decoded) {
        m_diagnostic = "数据包解析失败," + decoded.error().message;
        return IntakeOutcome::Undecodable;
    }
    const AppUp& app = m_payload.App;
    if (!m_filter.passes(app.MoteEui)) {
        return IntakeOutcome::Filtered;
    }
    Tesk row;
    row.Time = receivedAt;
    row.Frequency = app.MoteTx.Freq;
    row.FCnt = app.UserData.Seqno;
    row.FPort = app.UserData.Port;
    FrameRadio radio =
        FrameRadio::of(app.MoteTx.Datr, app.MoteTx.Codr, app.UserData.Payload.size());
    radio.receptions = static_cast<std::uint8_t>(std::min<std::size_t>(app.GwRx.size(), 255));
    radio.adr = app.MoteTx.Adr;
    std::string_view gateway;
    if (!app.GwRx.empty()) {
        const GwRx& first = app.GwRx.front();
        row.hasGateway = true;
        row.Rssi = first.RSSI;
        row.LoRaSNR = first.LSNR;
        gateway = first.Eui;
        radio.channel = first.Chan;
        radio.hasChannel = true;
    }
    batch.add(row, {app.MoteEui, gateway, app.UserData.Payload, body}, radio);
    return IntakeOutcome::Accepted;
}

} // namespace ambrel
