#pragma once

#include "capture/CaptureLine.h"
#include "core/Cancellation.h"
#include "core/Result.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace ambrel {

// The longest line read: the largest message an MQTT broker may carry.
inline constexpr std::size_t kMaxCaptureLineBytes = 268435455;

// A run of whole lines of a file, in file order: each ends with its line feed, except a last
// line of the file that has none (a line torn by a crash).
struct CaptureChunk {
    std::string bytes;
    std::size_t firstLine = 1;   // the number of its first line
    std::size_t lineFeeds = 0;   // in `bytes`
    bool endsTorn = false;       // its last line is the file's, cut before its line feed
    std::uint64_t bytesRead = 0; // of the file, up to the end of this chunk
    std::uint64_t fileSize = 0;  // when the reading started
};

// Reads `path` in chunks of whole lines (about a megabyte each), handing each to `onChunk` in
// file order, until the end or a cancel. Stops with an error (what was handed on stays handed
// on) when the file cannot be read, is not a regular file, has a first line that is not text
// (say a picture), or has a line longer than kMaxCaptureLineBytes. Errors name the file as
// given and, where there is one, the line.
Status readCaptureChunks(const std::string& path,
                         const std::function<void(CaptureChunk&&)>& onChunk,
                         const Cancellation& cancel);

// What the lines of a chunk hold, line by line. A line with a NUL byte is not text: a bad line.
// Empty lines are skipped; a torn last line is counted but not decoded.
struct CaptureLineHandlers {
    std::function<void(const CapturedMessageView&, std::size_t line)> onMessage;
    std::function<void(std::string_view text, std::size_t line, const Error&)> onBadLine;
};
struct CaptureReadSummary {
    std::size_t lines = 0;    // read, the torn one included
    std::size_t messages = 0; // handed on
    std::size_t badLines = 0; // held no message
    std::size_t tornLine = 0; // the number of a last line without its line feed, or 0

    void add(const CaptureReadSummary& other);
};
CaptureReadSummary decodeCaptureChunk(const CaptureChunk& chunk, WallTime now,
                                      const CaptureLineHandlers& handlers);

// Both of the above on the calling thread, for a file that is read whole.
Status readCapture(const std::string& path, WallTime now, const CaptureLineHandlers& handlers,
                   CaptureReadSummary& summary, const Cancellation& cancel = {});

} // namespace ambrel
