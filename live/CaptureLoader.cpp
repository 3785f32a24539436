#include "live/CaptureLoader.h"

#include "core/Cores.h"
#include "core/OrderedWork.h"
#include "frames/UplinkIntake.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <thread>
#include <variant>

namespace ambrel {

CaptureLoader::CaptureLoader(FrameFeed& feed, const DeviceFilter& filter, QObject* parent)
    : QObject(parent), m_feed(feed), m_filter(filter) {}

CaptureLoader::~CaptureLoader() {
    m_cancel.cancel();
    m_handBack.sever();
    m_worker.close();
}

bool CaptureLoader::start(const std::string& path) {
    if (m_running) {
        return false;
    }
    m_cancel = Cancellation();
    m_running = m_worker.post(
        [back = m_handBack.handle(), path, cancel = m_cancel] { read(back, path, cancel); });
    return m_running;
}

// On the worker. The loader is reached only to decode and hand over a chunk, never while the
// file is read, so it never waits long for the worker when it goes.
void CaptureLoader::read(const Handle& back, const std::string& path, const Cancellation& cancel) {
    const WallTime now = wallNow();
    const std::string fileName = std::filesystem::path(path).filename().string();
    CaptureLoadResult result{path, success(), {}};
    OrderedWork<CaptureChunk, DecodedChunk, std::monostate> decoding(
        availableCores(), kChunksOut, [] { return std::monostate(); },
        [&](CaptureChunk& chunk, std::monostate&) {
            DecodedChunk decoded;
            if (!back.use([&](const CaptureLoader& loader) {
                    decoded = loader.decodeChunk(chunk, now, fileName);
                })) {
                cancel.cancel();
            }
            return decoded;
        });
    const auto handOn = [&](DecodedChunk& decoded) {
        result.summary.add(decoded.summary);
        result.rows += decoded.frames.batch.rows.size();
        result.unreadable += decoded.frames.failures.size();
        result.filtered += decoded.frames.filtered;
        result.gatewayTimes += decoded.gatewayTimes;
        result.readTimes += decoded.readTimes;
        handOver(back, decoded, cancel);
    };
    result.status = readCaptureChunks(
        path,
        [&](CaptureChunk&& chunk) {
            if (std::optional<DecodedChunk> done = decoding.push(std::move(chunk))) {
                handOn(*done);
            }
        },
        cancel);
    // What was read before an error or the end still goes on; after a cancel, nothing does.
    while (!cancel.cancelled()) {
        std::optional<DecodedChunk> done = decoding.next();
        if (!done) {
            break;
        }
        handOn(*done);
    }
    if (cancel.cancelled()) {
        result.status = cancelledError();
    }
    back.post([result = std::move(result)](CaptureLoader& loader) {
        loader.m_running = false;
        emit loader.finished(result);
    });
}

void CaptureLoader::handOver(const Handle& back, DecodedChunk& decoded,
                             const Cancellation& cancel) {
    bool room = false;
    while (!room && !cancel.cancelled()) {
        // Shared: the decoding threads go on meanwhile.
        if (!back.use([&](const CaptureLoader& loader) {
                room = loader.m_feed.waitForRoom(kMaxParkedRows, kRoomWait);
            })) {
            return;
        }
    }
    back.use([&](const CaptureLoader& loader) { loader.m_feed.handOver(decoded.frames); });
    back.post([done = decoded.bytesRead, size = decoded.fileSize](CaptureLoader& loader) {
        emit loader.progressed(done, size);
    });
}

CaptureLoader::DecodedChunk CaptureLoader::decodeChunk(const CaptureChunk& chunk, WallTime now,
                                                       const std::string& fileName) const {
    const auto numbered = [](std::string reason, std::size_t line) {
        return reason + " (第 " + std::to_string(line) + " 行)";
    };
    UplinkIntake intake(m_filter);
    DecodedChunk decoded;
    decoded.bytesRead = chunk.bytesRead;
    decoded.fileSize = chunk.fileSize;
    ReadFrames& frames = decoded.frames;
    // Room for the chunk's rows at once: grown by doubling instead, a batch copies its texts over
    // and over into memory that is new each time. A row's texts are its line's body and a few
    // short texts out of it; a batch that needs more grows once.
    frames.batch.reserve(std::min(chunk.lineFeeds + 1, FrameFeed::kMaxHandedRows),
                         chunk.bytes.size() + chunk.bytes.size() / 4);
    CaptureLineHandlers handlers;
    handlers.onMessage = [&](const CapturedMessageView& message, std::size_t line) {
        bool fromBody = false;
        const IntakeOutcome outcome =
            message.timed
                ? intake.handleUplink(message.body, wholeSeconds(message.receivedAt), frames.batch)
                : intake.handleUntimedUplink(message.body, wholeSeconds(message.receivedAt),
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

} // namespace ambrel
