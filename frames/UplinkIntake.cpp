/*
 * Turns one message body into at most one row of a batch. Both entry points first run decode,
 * which picks a decoder by the topic's format and fills m_payload, then addRow, which applies the
 * device filter and builds the row from that payload. They differ in the row's time: given by the
 * caller, or taken from the first gateway record. m_payload and m_facts are reused from message to
 * message, and m_diagnostic changes only when decoding fails, so it belongs to the latest
 * Undecodable outcome.
 */
#include "frames/UplinkIntake.h"

#include "messages/FeedFormat.h"
#include "messages/ServerUplink.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

namespace ambrel {

namespace {

// A gateway's "time" as gateways write it, with any number of decimals:
// "2026-12-15T05:00:00.123456Z". Only its whole seconds are kept.
std::optional<WallSeconds> gatewayTime(std::string_view text) {
    constexpr std::size_t secondsEnd = 19; // "2026-12-15T05:00:00"
    std::array<char, secondsEnd + 1> whole{};
    // Text without a dot at index 19 goes to parseUtcTime unchanged.
    if (text.size() > secondsEnd && text[secondsEnd] == '.') {
        std::size_t end = secondsEnd + 1;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') {
            ++end;
        }
        // Only a Z may end the decimals: an offset such as "+08:00" stops the digit scan at '+'
        // and gives no time.
        if (text.substr(end) != "Z") {
            return std::nullopt;
        }
        std::copy_n(text.begin(), secondsEnd, whole.begin());
        whole.back() = 'Z';
        // The view now points into the local array, which outlives the parse below.
        text = std::string_view(whole.data(), whole.size());
    }
    const Result<WallTime> time = parseUtcTime(text);
    return time ? std::optional(wholeSeconds(*time)) : std::nullopt;
}

} // namespace

IntakeOutcome UplinkIntake::decode(std::string_view topic, std::string_view body) {
    // Stored before any return, so lastTopicFacts also answers for ignored and undecodable
    // messages.
    m_facts = topicFacts(topic);
    const TopicFacts& facts = m_facts;
    if (!facts.uplink) {
        return IntakeOutcome::Ignored;
    }
    Status decoded = success();
    switch (facts.format) {
    case FeedFormat::Gateway:
        decoded = decodeUplink(body, m_payload);
        break;
    case FeedFormat::ChirpStack:
        decoded = decodeChirpStackUplink(body, m_payload);
        break;
    case FeedFormat::ThingsStack:
        decoded = decodeThingsStackUplink(body, m_payload);
        break;
    }
    if (!decoded) {
        m_diagnostic = facts.format == FeedFormat::Gateway
                           ? "数据包解析失败," + decoded.error().message
                           : "数据包解析失败(" + std::string(feedFormatName(facts.format)) + ")," +
                                 decoded.error().message;
        return IntakeOutcome::Undecodable;
    }
    return IntakeOutcome::Accepted;
}

IntakeOutcome UplinkIntake::handleUplink(std::string_view topic, std::string_view body,
                                         WallSeconds receivedAt, FrameBatch& batch) {
    if (const IntakeOutcome decoded = decode(topic, body); decoded != IntakeOutcome::Accepted) {
        return decoded;
    }
    return addRow(body, receivedAt, batch);
}

IntakeOutcome UplinkIntake::handleUntimedUplink(std::string_view topic, std::string_view body,
                                                WallSeconds readAt, FrameBatch& batch,
                                                bool& fromBody) {
    // Cleared first, so an early return cannot leave the caller's earlier value standing.
    fromBody = false;
    if (const IntakeOutcome decoded = decode(topic, body); decoded != IntakeOutcome::Accepted) {
        return decoded;
    }
    WallSeconds time = readAt;
    // Only the first record is tried: if its time does not parse, readAt stays, even when a later
    // record has a usable one.
    if (!m_payload.App.GwRx.empty()) {
        if (const auto received = gatewayTime(m_payload.App.GwRx.front().Time)) {
            time = *received;
            fromBody = true;
        }
    }
    return addRow(body, time, batch);
}

// The decoded payload's row, unless the device filter hides it.
IntakeOutcome UplinkIntake::addRow(std::string_view body, WallSeconds receivedAt,
                                   FrameBatch& batch) {
    const auto& app = m_payload.App;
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
    // The count must fit one byte: 300 receptions are stored as 255, where a plain cast would wrap
    // to 44.
    radio.receptions = static_cast<std::uint8_t>(std::min<std::size_t>(app.GwRx.size(), 255));
    radio.adr = app.MoteTx.Adr;
    std::string_view gateway;
    // Signal values, channel and gateway all come from the first reception; the two flags tell a
    // reader of the row that they were filled.
    if (!app.GwRx.empty()) {
        const auto& first = app.GwRx.front();
        row.hasGateway = true;
        row.Rssi = first.RSSI;
        row.LoRaSNR = first.LSNR;
        gateway = first.Eui;
        radio.channel = first.Chan;
        radio.hasChannel = true;
    }
    const std::string_view kept = m_rawBody == RawBody::Kept ? body : std::string_view();
    batch.add(row, {app.MoteEui, gateway, app.UserData.Payload, kept}, radio);
    return IntakeOutcome::Accepted;
}

} // namespace ambrel
