#pragma once

#include "core/Result.h"
#include "core/Time.h"

#include <optional>
#include <string>
#include <string_view>

namespace ambrel {

// The capture format: JSON Lines, one message per line as received from the broker, before any
// decoding:
//   {"time":"2026-12-15T05:00:00.123Z","topic":"/gateway/a840411d00000001/up","body":"{…}"}
// A body that is not valid UTF-8 is written as "body_base64" instead, so every byte survives.
// Lines exported from the table, which keeps no topics, have no "topic".

// Appends one line, its line feed included; `extraMembers` (",\"decoded\":{…}") go last.
void appendCaptureLine(std::string& out, WallTime receivedAt, std::optional<std::string_view> topic,
                       std::string_view body, std::string_view extraMembers = {});
// The same with the time as utcTimeText or UtcTimeTexts gives it.
void appendCaptureLine(std::string& out, std::string_view time,
                       std::optional<std::string_view> topic, std::string_view body,
                       std::string_view extraMembers = {});

// A message read back from a capture line, or a bare body from a file of one body per line as
// mosquitto_sub prints them; a bare body has no topic and takes `now`.
struct CapturedMessage {
    WallTime receivedAt;
    std::optional<std::string> topic;
    std::string body;
};
// The same as views, into the line or into the decoder that made it.
struct CapturedMessageView {
    WallTime receivedAt;
    std::optional<std::string_view> topic;
    std::string_view body;
    bool timed = true; // false for a bare body: receivedAt is then the time of reading
};

// Decodes lines one after another with the same storage, so a file costs no allocation per
// line: a bare body is a view into the line, a recorded one is unescaped into the decoder. A
// view lasts until the next call.
class CaptureLineDecoder {
public:
    // `line` without its line feed; a carriage return before it is no part of the line.
    Result<CapturedMessageView> decode(std::string_view line, WallTime now);

private:
    Result<CapturedMessageView> decodeObject(std::string_view line);

    std::string m_time;
    std::string m_topic;
    std::string m_body;
    std::string m_base64;
};

// One line, into a message of its own.
Result<CapturedMessage> decodeCaptureLine(std::string_view line, WallTime now);

} // namespace ambrel
