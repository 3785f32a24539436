/*
 * Moves lines from the reporting threads to a detached thread that does the blocking writes.
 * Posting queues a line under the mutex; the thread takes lines out one at a time and writes with
 * the mutex released. Draining and closing wait for its progress on the same condition variable
 * that wakes it, hence notify_all throughout.
 */
#include "frames/DiagnosticsWriter.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace ambrel {

// Shared with the writing thread, which may outlive the writer while its stream is blocked.
struct DiagnosticsWriter::State {
    std::FILE* stream;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::string> lines;
    std::size_t dropped = 0;
    bool writing = false;
    bool closed = false;
    bool ended = false;

    void run() {
        std::unique_lock lock(mutex);
        while (true) {
            // Closing does not cut the queue short: the loop ends only once closed is set and no
            // line is left.
            changed.wait(lock, [this] { return closed || !lines.empty(); });
            if (lines.empty()) {
                break; // closed, and everything written
            }
            std::string line = std::move(lines.front());
            lines.pop_front();
            // The drop count is taken along with the last queued line, so the notice follows that
            // line.
            const std::size_t lost = lines.empty() ? std::exchange(dropped, 0) : 0;
            // The line has left the queue but is not written yet; this flag keeps drain from
            // reporting success meanwhile.
            writing = true;
            lock.unlock();
            write(line, lost);
            lock.lock();
            writing = false;
            changed.notify_all();
        }
        ended = true;
        changed.notify_all();
    }

    void write(const std::string& line, std::size_t lost) const {
        std::fwrite(line.data(), 1, line.size(), stream);
        std::fflush(stream);
        if (lost != 0) {
            std::fprintf(stderr, "Ambrel: %zu diagnostic lines were dropped: nobody read them\n",
                         lost);
        }
    }
};

DiagnosticsWriter::DiagnosticsWriter(std::FILE* stream) : m_state(std::make_shared<State>()) {
    m_state->stream = stream;
    std::thread([state = m_state] { state->run(); }).detach();
}

DiagnosticsWriter::~DiagnosticsWriter() {
    std::unique_lock lock(m_state->mutex);
    m_state->closed = true;
    m_state->changed.notify_all();
    // Waiting releases the mutex, which run needs to take the remaining lines and set ended.
    m_state->changed.wait_for(lock, kCloseLimit, [this] { return m_state->ended; });
}

void DiagnosticsWriter::post(std::string line) {
    const std::lock_guard lock(m_state->mutex);
    if (m_state->lines.size() >= kCapacity) {
        ++m_state->dropped;
        return;
    }
    m_state->lines.push_back(std::move(line));
    m_state->changed.notify_all();
}

bool DiagnosticsWriter::drain(std::chrono::milliseconds limit) {
    std::unique_lock lock(m_state->mutex);
    return m_state->changed.wait_for(
        lock, limit, [this] { return m_state->lines.empty() && !m_state->writing; });
}

} // namespace ambrel
