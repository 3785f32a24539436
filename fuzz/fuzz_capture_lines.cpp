// Any bytes read as a piece of a capture file: every line is counted once, as a message or as a
// bad line, and a message written back as a capture line reads back the same.
#include "capture/CaptureLine.h"
#include "capture/CaptureReader.h"
#include "fuzz/Check.h"

#include <algorithm>
#include <cstdint>
#include <string>

namespace {

using ambrel::fuzz::check;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ambrel::CaptureChunk chunk;
    chunk.bytes.assign(reinterpret_cast<const char*>(data), size);
    chunk.endsTorn = !chunk.bytes.empty() && chunk.bytes.back() != '\n';
    const ambrel::WallTime now{std::chrono::milliseconds(1765774800123)};
    std::size_t messages = 0;
    std::size_t bad = 0;
    ambrel::CaptureLineHandlers handlers;
    handlers.onMessage = [&](const ambrel::CapturedMessageView& message, std::size_t) {
        ++messages;
        std::string line;
        ambrel::appendCaptureLine(line, message.receivedAt, message.topic, message.body);
        check(line.back() == '\n');
        line.pop_back();
        const auto again = ambrel::decodeCaptureLine(line, now);
        check(again.ok());
        check(again->body == message.body);
        check(again->topic == message.topic);
        check(again->receivedAt == message.receivedAt);
    };
    handlers.onBadLine = [&](std::string_view, std::size_t, const ambrel::Error& error) {
        ++bad;
        check(!error.message.empty() && error.message.size() < 4096);
    };
    const ambrel::CaptureReadSummary summary = ambrel::decodeCaptureChunk(chunk, now, handlers);
    const auto feeds =
        static_cast<std::size_t>(std::count(chunk.bytes.begin(), chunk.bytes.end(), '\n'));
    check(summary.lines == feeds + (chunk.endsTorn ? 1 : 0));
    check(summary.messages == messages && summary.badLines == bad);
    check(messages + bad <= summary.lines);
    return 0;
}
