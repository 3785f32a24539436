#include "live/CaptureLoader.h"

#include "frames/UplinkIntake.h"

#include <filesystem>

namespace ambrel {

CaptureLoader::CaptureLoader(FrameFeed& feed, const DeviceFilter& filter, QObject* parent)
    : QObject(parent), m_feed(feed), m_filter(filter) {}

CaptureLoader::~CaptureLoader() {
    m_cancel.cancel();
    m_reach.sever();
    m_worker.close();
}

bool CaptureLoader::start(const std::string& path) {
    if (m_running) {
        return false;
    }
    m_cancel = Cancellation();
    m_running =
        m_worker.post([reach = m_reach, path, cancel = m_cancel] { read(reach, path, cancel); });
    return m_running;
}

// On the worker. The loader is reached only to decode and hand over a chunk, never while the
// file is read, so it never waits long for the worker when it goes.
void CaptureLoader::read(const Reach<CaptureLoader>& reach, const std::string& path,
                         const Cancellation& cancel) {
    const WallTime now = wallNow();
    CaptureLoadResult result{path, success(), {}};
    result.status = readCaptureChunks(
        path,
        [&](CaptureChunk&& chunk) {
            if (!reach.with(
                    [&](CaptureLoader& loader) { loader.decodeChunk(chunk, now, result); })) {
                cancel.cancel();
            }
        },
        cancel);
    reach.with([&](CaptureLoader& loader) {
        loader.m_calls.post([&loader, result = std::move(result)] {
            loader.m_running = false;
            emit loader.finished(result);
        });
    });
}

void CaptureLoader::decodeChunk(const CaptureChunk& chunk, WallTime now,
                                CaptureLoadResult& result) {
    const std::string fileName = std::filesystem::path(result.path).filename().string();
    const auto numbered = [](std::string reason, std::size_t line) {
        return reason + " (第 " + std::to_string(line) + " 行)";
    };
    UplinkIntake intake(m_filter);
    ReadFrames frames;
    CaptureLineHandlers handlers;
    handlers.onMessage = [&](CapturedMessage&& message, std::size_t line) {
        switch (intake.handleUplink(message.body, wholeSeconds(message.receivedAt), frames.batch)) {
        case IntakeOutcome::Accepted:
            break;
        case IntakeOutcome::Filtered:
            ++frames.filtered;
            break;
        case IntakeOutcome::Undecodable:
            frames.failures.push_back(failureOf(message.topic.value_or(fileName), message.body,
                                                message.receivedAt,
                                                numbered(intake.diagnostic(), line)));
            break;
        }
    };
    handlers.onBadLine = [&](std::string_view text, std::size_t line, const Error& error) {
        frames.failures.push_back(
            failureOf(fileName, text, now, numbered("记录解析失败," + error.message, line)));
    };
    result.summary.add(decodeCaptureChunk(chunk, now, handlers));
    m_feed.handOver(frames);
    m_calls.post(
        [this, done = chunk.bytesRead, size = chunk.fileSize] { emit progressed(done, size); });
}

} // namespace ambrel
