#pragma once

#include "core/Result.h"
#include "frames/MessageTap.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace ambrel {

// Records messages to a capture file (see CaptureLine.h) as they arrive. The receiving thread
// only copies each message into a buffer; a thread of its own formats the lines, appends them
// to the file and syncs it at least every kFlushInterval, so a crash or a power loss loses at
// most the last second. A write that fails (disk full, directory removed) ends the recording:
// what was written stays, later messages are not recorded, and failure() says why.
class CaptureRecorder : public MessageTap {
public:
    static constexpr std::chrono::milliseconds kFlushInterval{1000};
    // Messages waiting for a disk that does not keep up are bounded: past this, recording fails.
    static constexpr std::size_t kMaxPendingBytes = std::size_t{256} << 20;
    static constexpr std::chrono::milliseconds kCloseLimit{3000};

    // Opens `path` for appending, creating it when missing.
    static Result<std::unique_ptr<CaptureRecorder>> open(const std::string& path);
    // Writes and syncs what waits, waiting at most kCloseLimit for a disk that hangs.
    ~CaptureRecorder() override;
    CaptureRecorder(const CaptureRecorder&) = delete;
    CaptureRecorder& operator=(const CaptureRecorder&) = delete;

    // Any thread; never waits for the disk.
    void record(std::int64_t receivedAtMs, std::string_view topic, std::string_view body) override;
    // Asks for what waits to be written and synced now (at a disconnect); does not wait.
    void flush();
    // The file's size: what it held when opened and what was appended since.
    std::uint64_t fileBytes() const;
    // Why recording ended, once it has.
    std::optional<Error> failure() const;

private:
    struct State;
    explicit CaptureRecorder(std::shared_ptr<State> state);

    std::shared_ptr<State> m_state;
};

} // namespace ambrel
