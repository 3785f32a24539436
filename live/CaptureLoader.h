#pragma once

#include "capture/CaptureFrames.h"
#include "core/Cancellation.h"
#include "core/HandBack.h"
#include "frames/DeviceFilter.h"
#include "live/FrameFeed.h"

#include <QObject>
#include <QThreadPool>
#include <chrono>
#include <cstdint>
#include <string>

namespace ambrel {

// How reading a file into the table ended.
struct CaptureLoadResult {
    std::string path;
    Status status = success(); // Cancelled when the user stopped it
    CaptureReadSummary summary;
    std::uint64_t rows = 0; // that reached the table
    std::uint64_t unreadable =
        0; // lines that held no frame: bad lines and bodies that did not decode
    std::uint64_t filtered = 0;     // frames the device filter hid
    std::uint64_t gatewayTimes = 0; // bare bodies timed by their first gateway record's time
    std::uint64_t readTimes = 0;    // bare bodies without one, timed when the file was read
};

// Reads a capture, or a file of one uplink body per line, into the table on a worker of its
// own: through the same decoding, device filter and rows as live frames, with the recorded
// times (readCaptureFrames). Lines that do not decode are counted and listed as live failures
// are, with their line numbers. A thread of the loader's own reads the file and hands the rows
// on in file order, waiting for room in the feed; the live stream keeps flowing into the table
// meanwhile. One file at a time; signals come on the UI thread.
class CaptureLoader : public QObject {
    Q_OBJECT

public:
    // Rows of a file parked for the table at most, and how long one wait for room lasts (the
    // loader cannot go while it waits).
    static constexpr std::size_t kMaxParkedRows = 32768;
    static constexpr std::chrono::milliseconds kRoomWait{50};

    CaptureLoader(FrameFeed& feed, const DeviceFilter& filter, QObject* parent = nullptr);
    // Cancels a reading and waits for its thread, which stops within a chunk.
    ~CaptureLoader() override;

    // False while a reading runs.
    bool start(const std::string& path);
    void cancel() { m_cancel.cancel(); }
    bool isRunning() const { return m_running; }

signals:
    void progressed(std::uint64_t bytesRead, std::uint64_t fileSize);
    void finished(const ambrel::CaptureLoadResult& result);

private:
    // On the reading thread.
    void read(const std::string& path, const Cancellation& cancel);
    void handOver(CaptureFramesChunk& chunk, const Cancellation& cancel);

    FrameFeed& m_feed;
    const DeviceFilter& m_filter;
    Cancellation m_cancel;
    bool m_running = false;
    // Results and progress back to this thread: a hand-off ThreadSanitizer is told of.
    HandBack<CaptureLoader> m_handBack{this};
    QThreadPool m_pool; // last: its thread ends before what it uses goes
};

} // namespace ambrel
