#pragma once

#include "core/Result.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ambrel {

// A message read back from a capture line (see CaptureLine.h), or a bare body from a file of one
// body per line as mosquitto_sub prints them; a bare body has no topic and takes `nowMs`.
struct CapturedMessage {
    std::int64_t receivedAtMs = 0;
    std::optional<std::string> topic;
    std::string body;
};
Result<CapturedMessage> decodeCaptureLine(std::string_view line, std::int64_t nowMs);

// How reading a file ended.
struct CaptureReadSummary {
    std::size_t lines = 0;    // read, the torn one included
    std::size_t messages = 0; // handed on
    std::size_t badLines = 0; // held no message
    std::size_t tornLine = 0; // the number of a last line without its line feed, or 0
    bool cancelled = false;
};

struct CaptureReadHandlers {
    std::function<void(const CapturedMessage&, std::size_t line)> onMessage;
    std::function<void(std::string_view text, std::size_t line, const Error&)> onBadLine;
    // Every few thousand lines; false cancels, keeping what was read.
    std::function<bool(std::uint64_t bytesRead, std::uint64_t fileSize)> onProgress;
};

// The longest line read: the largest message an MQTT broker may carry.
inline constexpr std::size_t kMaxCaptureLineBytes = 268435455;

// Reads `path` line by line. A torn last line is counted and skipped. Stops with an error (and
// what was handed on stays handed on) when the file cannot be read, is not a regular file, does
// not begin as text (say a picture), or has a line longer than kMaxCaptureLineBytes; the error
// names the line where there is one.
Status readCapture(const std::string& path, std::int64_t nowMs, const CaptureReadHandlers& handlers,
                   CaptureReadSummary& summary);

} // namespace ambrel
