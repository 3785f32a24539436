#pragma once

#include "core/BackgroundWorker.h"

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

namespace ambrel {

// Writes lines to a stream on a worker of its own, so that a stream nobody reads (a pipe left
// full, a terminal stopped with Ctrl-S) never blocks the thread that reports. Lines wait in a
// bounded buffer and are written in runs, one write per run; when the buffer is full, lines
// are dropped and counted, and standard error says how many once the stream took the rest.
class DiagnosticsWriter {
public:
    static constexpr std::size_t kCapacity = 1000; // lines waiting at most

    explicit DiagnosticsWriter(std::FILE* stream);
    // Waits at most BackgroundWorker::kCloseLimit for the waiting lines to be written.
    ~DiagnosticsWriter();
    DiagnosticsWriter(const DiagnosticsWriter&) = delete;
    DiagnosticsWriter& operator=(const DiagnosticsWriter&) = delete;

    // Any thread; never blocks on the stream. `line` ends with its line feed.
    void post(std::string line);
    // Waits until every line posted is written, at most `limit`; false when they are not.
    bool drain(std::chrono::milliseconds limit);

private:
    struct Lines;
    std::shared_ptr<Lines> m_lines; // shared with the worker's task
    BackgroundWorker m_worker;
};

} // namespace ambrel
