#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

namespace ambrel {

// Writes lines to a stream on a thread of its own, so that a stream nobody reads (a pipe left
// full, a terminal stopped with Ctrl-S) never blocks the thread that reports. Lines wait in a
// bounded queue; when it is full they are dropped and counted, and standard error says how
// many once the queue has drained.
class DiagnosticsWriter {
public:
    static constexpr std::size_t kCapacity = 1000;
    static constexpr std::chrono::milliseconds kCloseLimit{1000};

    explicit DiagnosticsWriter(std::FILE* stream);
    // Waits at most kCloseLimit for the queued lines to be written; a writer still blocked on
    // its stream then finishes on its own.
    ~DiagnosticsWriter();
    DiagnosticsWriter(const DiagnosticsWriter&) = delete;
    DiagnosticsWriter& operator=(const DiagnosticsWriter&) = delete;

    // Any thread; never blocks on the stream.
    void post(std::string line);
    // Waits until every queued line is written, at most `limit`; false when they are not.
    bool drain(std::chrono::milliseconds limit);

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace ambrel
