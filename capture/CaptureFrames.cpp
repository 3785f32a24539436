#include "capture/CaptureFrames.h"

#include "core/Cores.h"
#include "core/OrderedWork.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <variant>

namespace ambrel {
namespace {

// Chunks (about a megabyte each) being decoded or waiting to be handed on, at most.
constexpr std::size_t kChunksOut = 4;

std::string numbered(std::string reason, std::size_t line) {
    return reason + " (第 " + std::to_string(line) + " 行)";
}

CaptureFramesChunk decodeChunk(const CaptureChunk& chunk, WallTime now, const DeviceFilter& filter,
                               const CaptureFramesOptions& options, const std::string& fileName) {
    UplinkIntake intake(filter, options.rawBody);
    CaptureFramesChunk decoded;
    decoded.bytesRead = chunk.bytesRead;
    decoded.fileSize = chunk.fileSize;
    ReadFrames& frames = decoded.frames;
    // Room for the chunk's rows at once: grown by doubling instead, a batch copies its texts over
    // and over into memory that is new each time. A row's texts are its line's body and a few
    // short texts out of it (without the body, well under the line's length).
    const std::size_t rows = options.rowLimit > 0 ? std::min(chunk.lineFeeds + 1, options.rowLimit)
                                                  : chunk.lineFeeds + 1;
    frames.batch.reserve(rows, options.rawBody == RawBody::Kept
                                   ? chunk.bytes.size() + chunk.bytes.size() / 4
                                   : chunk.bytes.size() / 2);
    CaptureLineHandlers handlers;
    handlers.onMessage = [&](const CapturedMessageView& message, std::size_t line) {
        bool fromBody = false;
        const IntakeOutcome outcome =
            message.timed
                ? intake.handleUplink(message.topic.value_or(std::string_view()), message.body,
                                      wholeSeconds(message.receivedAt), frames.batch)
                : intake.handleUntimedUplink(message.topic.value_or(std::string_view()),
                                             message.body, wholeSeconds(message.receivedAt),
                                             frames.batch, fromBody);
        if (!message.timed && outcome == IntakeOutcome::Accepted) {
            ++(fromBody ? decoded.gatewayTimes : decoded.readTimes);
        }
        switch (outcome) {
        case IntakeOutcome::Accepted:
            break;
        case IntakeOutcome::Filtered:
            ++frames.filtered;
            break;
        case IntakeOutcome::Ignored:
            ++frames.otherEvents;
            break;
        case IntakeOutcome::Undecodable:
            frames.failures.push_back(failureOf(message.topic.value_or(std::string_view(fileName)),
                                                message.body, message.receivedAt,
                                                numbered(intake.diagnostic(), line)));
            break;
        }
    };
    handlers.onBadLine = [&](std::string_view text, std::size_t line, const Error& error) {
        frames.failures.push_back(
            failureOf(fileName, text, now, numbered("记录解析失败," + error.message, line)));
    };
    decoded.summary = decodeCaptureChunk(chunk, now, handlers);
    return decoded;
}

} // namespace

Status readCaptureFrames(const std::string& path, const CaptureFramesOptions& options,
                         const std::function<void(CaptureFramesChunk&)>& onChunk,
                         const Cancellation& cancel) {
    const WallTime now = wallNow();
    const std::string fileName = std::filesystem::path(path).filename().string();
    const DeviceFilter everyDevice;
    const DeviceFilter& filter = options.filter != nullptr ? *options.filter : everyDevice;
    OrderedWork<CaptureChunk, CaptureFramesChunk, std::monostate> decoding(
        availableCores(), kChunksOut, [] { return std::monostate(); },
        [&](CaptureChunk& chunk, std::monostate&) {
            return decodeChunk(chunk, now, filter, options, fileName);
        });
    Status read = readCaptureChunks(
        path,
        [&](CaptureChunk&& chunk) {
            if (std::optional<CaptureFramesChunk> done = decoding.push(std::move(chunk))) {
                onChunk(*done);
            }
        },
        cancel);
    // What was read before an error or the end still goes on; after a cancel, nothing does.
    while (!cancel.cancelled()) {
        std::optional<CaptureFramesChunk> done = decoding.next();
        if (!done) {
            break;
        }
        onChunk(*done);
    }
    if (cancel.cancelled()) {
        return cancelledError();
    }
    return read;
}

} // namespace ambrel
