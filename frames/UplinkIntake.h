#pragma once

#include "frames/DeviceFilter.h"
#include "frames/Tesk.h"
#include "messages/FeedFormat.h"
#include "messages/UplinkMessage.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace ambrel {

// Ignored: another event of a network server (a join, an acknowledgement), counted and
// otherwise left alone.
enum class IntakeOutcome { Accepted, Filtered, Undecodable, Ignored };

// Whether a row keeps the body it came in: the table shows it; a judge alone never reads it.
enum class RawBody { Kept, Dropped };

// Turns uplink bodies into table rows: decode, device filter, row. Runs on the network thread,
// one message at a time; it keeps its decoding storage from one message to the next.
class UplinkIntake {
public:
    explicit UplinkIntake(const DeviceFilter& filter, RawBody rawBody = RawBody::Kept)
        : m_filter(filter), m_rawBody(rawBody) {}

    // Adds the frame's row to `batch` when it decodes and passes the filter; the topic tells
    // the body's format (see topicFacts). For an undecodable body, `diagnostic()` holds the line
    // to write to standard output, without its line feed.
    IntakeOutcome handleUplink(std::string_view topic, std::string_view body,
                               WallSeconds receivedAt, FrameBatch& batch);
    // A body of the gateway format.
    IntakeOutcome handleUplink(std::string_view body, WallSeconds receivedAt, FrameBatch& batch) {
        return handleUplink({}, body, receivedAt, batch);
    }
    // The same for a body read without its time of reception (a file of bare bodies): the
    // frame takes the time of its first gateway reception record when that has one, else
    // `readAt`. Tells which through `fromBody`.
    IntakeOutcome handleUntimedUplink(std::string_view topic, std::string_view body,
                                      WallSeconds readAt, FrameBatch& batch, bool& fromBody);
    IntakeOutcome handleUntimedUplink(std::string_view body, WallSeconds readAt, FrameBatch& batch,
                                      bool& fromBody) {
        return handleUntimedUplink({}, body, readAt, batch, fromBody);
    }

    const std::string& diagnostic() const { return m_diagnostic; }
    // The device EUI of the body last accepted, and what its topic said, until the next body.
    std::string_view lastDeviceEui() const { return m_payload.App.MoteEui; }
    const TopicFacts& lastTopicFacts() const { return m_facts; }

private:
    // Decodes the body of a topic's format; Ignored when the topic carries no uplink.
    IntakeOutcome decode(std::string_view topic, std::string_view body);
    IntakeOutcome addRow(std::string_view body, WallSeconds receivedAt, FrameBatch& batch);

    const DeviceFilter& m_filter;
    const RawBody m_rawBody;
    UplinkView m_payload;
    TopicFacts m_facts; // views into the topic being handled
    std::string m_diagnostic;
};

} // namespace ambrel
