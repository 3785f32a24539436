/*
 * Reads a file on a one-thread pool and passes its rows to the feed chunk by chunk, pausing while
 * too many are parked. Progress and the final result return through m_handBack, which is also
 * where m_running is cleared.
 */
#include "live/CaptureLoader.h"

#include <QtConcurrent>

namespace ambrel {

CaptureLoader::CaptureLoader(FrameFeed& feed, const DeviceFilter& filter, QObject* parent)
    : QObject(parent), m_feed(feed), m_filter(filter) {
    m_pool.setMaxThreadCount(1);
}

CaptureLoader::~CaptureLoader() {
    // Cancelling comes first: handOver may be waiting for room, and this thread, blocked in the
    // next call, cannot flush the feed to make any.
    m_cancel.cancel();
    m_pool.waitForDone();
}

bool CaptureLoader::start(const std::string& path) {
    if (m_running) {
        return false;
    }
    // A new token, since the previous reading may have left the old one cancelled.
    m_cancel = Cancellation();
    m_running = true;
    static_cast<void>(
        QtConcurrent::run(&m_pool, [this, path, cancel = m_cancel] { read(path, cancel); }));
    return true;
}

void CaptureLoader::read(const std::string& path, const Cancellation& cancel) {
    CaptureLoadResult result{path, success(), {}};
    CaptureFramesOptions options;
    options.filter = &m_filter;
    options.rowLimit = FrameFeed::kMaxHandedRows;
    result.status = readCaptureFrames(
        path, options,
        [&](CaptureFramesChunk& chunk) {
            // Tallied before handOver, because the feed empties the chunk's rows and failures and
            // zeroes its filtered count.
            result.summary.add(chunk.summary);
            result.rows += chunk.frames.batch.rows.size();
            result.unreadable += chunk.frames.failures.size();
            result.filtered += chunk.frames.filtered;
            result.gatewayTimes += chunk.gatewayTimes;
            result.readTimes += chunk.readTimes;
            handOver(chunk, cancel);
        },
        cancel);
    m_handBack.post([result = std::move(result)](CaptureLoader& loader) {
        loader.m_running = false;
        emit loader.finished(result);
    });
}

void CaptureLoader::handOver(CaptureFramesChunk& chunk, const Cancellation& cancel) {
    // Waits in slices of kRoomWait, so a cancel is noticed between two of them; it is looked at
    // only while there is no room.
    while (!m_feed.waitForRoom(kMaxParkedRows, kRoomWait)) {
        if (cancel.cancelled()) {
            return;
        }
    }
    m_feed.handOver(chunk.frames);
    m_handBack.post([done = chunk.bytesRead, size = chunk.fileSize](CaptureLoader& loader) {
        emit loader.progressed(done, size);
    });
}

} // namespace ambrel
