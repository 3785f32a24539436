#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ambrel {

// The capture format: JSON Lines, one message per line as received from the broker, before any
// decoding:
//   {"time":"2026-12-15T05:00:00.123Z","topic":"/gateway/a840411d00000001/up","body":"{…}"}
// A body that is not valid UTF-8 is written as "body_base64" instead, so every byte survives.
// Lines exported from the table, which keeps no topics, have no "topic".

// Appends one line, its line feed included.
void appendCaptureLine(std::string& out, std::int64_t receivedAtMs,
                       std::optional<std::string_view> topic, std::string_view body);

// UTC with milliseconds: "2026-12-15T05:00:00.123Z".
std::string utcTimeText(std::int64_t millisecondsSinceEpoch);

bool isValidUtf8(std::string_view text);

} // namespace ambrel
