/*
 * Gathers lines in memory under a mutex and has a worker write them out, with at most one write
 * queued at a time. The shared Lines object is held by the queued task too, so it outlives the
 * writer if a task does.
 */
#include "live/DiagnosticsWriter.h"

#include <mutex>
#include <utility>

namespace ambrel {

struct DiagnosticsWriter::Lines {
    std::FILE* stream;
    std::mutex mutex;
    std::string waiting;
    std::size_t count = 0;
    std::size_t dropped = 0;
    bool writeQueued = false;

    // On the worker: everything waiting, in one write.
    void write() {
        std::string text;
        std::size_t lost = 0;
        {
            const std::lock_guard lock(mutex);
            // Only the swap is done under the lock; a stalled fwrite would otherwise block post().
            text.swap(waiting);
            count = 0;
            lost = std::exchange(dropped, 0);
            // Cleared together with the swap, so a line posted during the write below queues a
            // write of its own.
            writeQueued = false;
        }
        std::fwrite(text.data(), 1, text.size(), stream);
        std::fflush(stream);
        if (lost != 0) {
            std::fprintf(stderr,
                         "Ambrel: %zu lines about undecodable uplinks were dropped: the output "
                         "did not keep up\n",
                         lost);
        }
    }
};

DiagnosticsWriter::DiagnosticsWriter(std::FILE* stream) : m_lines(std::make_shared<Lines>()) {
    m_lines->stream = stream;
}

DiagnosticsWriter::~DiagnosticsWriter() {
    m_worker.close();
}

void DiagnosticsWriter::post(std::string line) {
    {
        const std::lock_guard lock(m_lines->mutex);
        // With 1000 lines waiting, the next is counted as dropped and the older ones stay.
        if (m_lines->count >= kCapacity) {
            ++m_lines->dropped;
            return;
        }
        m_lines->waiting += line;
        ++m_lines->count;
        if (std::exchange(m_lines->writeQueued, true)) {
            return;
        }
    }
    // If the worker refuses the task, the flag is taken back so that a later post tries again; the
    // line stays in the buffer.
    if (!m_worker.post([lines = m_lines] { lines->write(); })) {
        const std::lock_guard lock(m_lines->mutex);
        m_lines->writeQueued = false;
    }
}

bool DiagnosticsWriter::drain(std::chrono::milliseconds limit) {
    return m_worker.drain(limit);
}

} // namespace ambrel
