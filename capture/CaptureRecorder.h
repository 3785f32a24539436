#pragma once

#include "capture/MessageTap.h"
#include "core/BackgroundWorker.h"
#include "core/Result.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>

namespace ambrel {

// Records messages to a capture file (see CaptureLine.h) as they arrive. The receiving thread
// only copies each message into a buffer; a worker of its own formats the lines, appends them
// to the file and syncs it at least every kSyncInterval, so a crash or a power loss loses at
// most the last second.
//
// The file only ever holds whole lines: a write that fails (disk full, the file too large) is
// cut back to the last whole line and ends the recording; appending to a file whose last line
// was cut starts on a new line. A file deleted or replaced under the recorder ends it too. Once
// ended, later messages are not recorded and failure() says why; what was written stays.
class CaptureRecorder : public MessageTap {
public:
    static constexpr std::chrono::milliseconds kSyncInterval{1000};
    // Messages waiting for a disk that does not keep up are bounded: past this, recording fails.
    static constexpr std::size_t kMaxPendingBytes = std::size_t{256} << 20;

    // How the file is synced; a test gives a disk that takes its time.
    using Sync = std::function<int(int fd)>;

    // Opens `path` for appending, creating it when missing; only a regular file. Never blocks
    // on a FIFO, but may wait for a slow disk: call it off the UI thread.
    static Result<std::shared_ptr<CaptureRecorder>> open(const std::string& path,
                                                         Sync sync = ::fdatasync);
    // finish(0).
    ~CaptureRecorder() override;
    CaptureRecorder(const CaptureRecorder&) = delete;
    CaptureRecorder& operator=(const CaptureRecorder&) = delete;

    // Any thread; never waits for the disk.
    void record(WallTime receivedAt, std::string_view topic, std::string_view body) override;
    // Asks for what waits to be written and synced now (at a disconnect); does not wait.
    void flush();
    // Ends the recording: what waits is written and synced on the worker. Waits at most `limit`
    // for that; true when it is done.
    bool finish(std::chrono::milliseconds limit);

    const std::string& path() const;
    // The file's size: what it held when opened and what was appended since.
    std::uint64_t fileBytes() const;
    // Messages written to the file.
    std::uint64_t messages() const;
    // Why recording ended, once it has.
    std::optional<Error> failure() const;

private:
    struct State;
    explicit CaptureRecorder(std::shared_ptr<State> state);

    std::shared_ptr<State> m_state; // shared with the worker's tasks
    BackgroundWorker m_worker;
};

} // namespace ambrel
