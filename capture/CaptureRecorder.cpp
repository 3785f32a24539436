#include "capture/CaptureRecorder.h"

#include "capture/CaptureLine.h"
#include "core/Files.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace ambrel {
namespace {

// A message as the receiving thread leaves it: fixed header, then topic and body bytes.
struct RecordHeader {
    std::int64_t receivedAtMs;
    std::uint32_t topicSize;
    std::uint32_t bodySize;
};

void appendLines(std::string& text, std::string_view records) {
    while (records.size() >= sizeof(RecordHeader)) {
        RecordHeader header;
        std::memcpy(&header, records.data(), sizeof header);
        records.remove_prefix(sizeof header);
        const std::string_view topic = records.substr(0, header.topicSize);
        const std::string_view body = records.substr(header.topicSize, header.bodySize);
        records.remove_prefix(std::size_t{header.topicSize} + header.bodySize);
        appendCaptureLine(text, header.receivedAtMs, topic, body);
    }
}

} // namespace

// Shared with the writing thread, which may outlive the recorder while the disk hangs.
struct CaptureRecorder::State {
    FileDescriptor file;
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::string pending; // records, see RecordHeader
    bool flushAsked = false;
    bool closed = false;
    bool ended = false;
    std::optional<Error> failure; // under the mutex
    std::atomic<bool> failed{false};
    std::atomic<std::uint64_t> fileBytes{0};

    explicit State(int fd) : file(fd) {}

    void run() {
        std::string records;
        std::string text;
        auto lastSync = std::chrono::steady_clock::now();
        std::unique_lock lock(mutex);
        while (true) {
            changed.wait_for(lock, kFlushInterval, [this] {
                return closed || flushAsked || pending.size() >= (std::size_t{1} << 20);
            });
            const bool syncNow = std::exchange(flushAsked, false) || closed;
            const bool last = closed;
            records.swap(pending);
            lock.unlock();

            text.clear();
            appendLines(text, records);
            records.clear();
            Status done = writeAll(file.get(), text);
            const auto now = std::chrono::steady_clock::now();
            if (done && (syncNow || now - lastSync >= kFlushInterval)) {
                if (::fdatasync(file.get()) != 0) {
                    done = Error{std::strerror(errno), errno};
                }
                lastSync = now;
            }
            if (done) {
                fileBytes += text.size();
            }

            lock.lock();
            if (!done) {
                fail(done.error());
            }
            if (last || !done) {
                break;
            }
        }
        pending.clear();
        ended = true;
        changed.notify_all();
    }

    // Under the mutex.
    void fail(const Error& error) {
        if (!failed.exchange(true)) {
            failure = error;
        }
    }
};

CaptureRecorder::CaptureRecorder(std::shared_ptr<State> state) : m_state(std::move(state)) {
    std::thread([state = m_state] { state->run(); }).detach();
}

Result<std::unique_ptr<CaptureRecorder>> CaptureRecorder::open(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        return Error{"open " + path + ": " + std::strerror(errno), errno};
    }
    auto state = std::make_shared<State>(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        return Error{"open " + path + ": not a regular file", EINVAL};
    }
    state->fileBytes = static_cast<std::uint64_t>(info.st_size);
    return std::unique_ptr<CaptureRecorder>(new CaptureRecorder(std::move(state)));
}

CaptureRecorder::~CaptureRecorder() {
    std::unique_lock lock(m_state->mutex);
    m_state->closed = true;
    m_state->changed.notify_all();
    m_state->changed.wait_for(lock, kCloseLimit, [this] { return m_state->ended; });
}

void CaptureRecorder::record(std::int64_t receivedAtMs, std::string_view topic,
                             std::string_view body) {
    if (m_state->failed) {
        return;
    }
    const RecordHeader header{receivedAtMs, static_cast<std::uint32_t>(topic.size()),
                              static_cast<std::uint32_t>(body.size())};
    const std::lock_guard lock(m_state->mutex);
    if (m_state->ended) {
        return;
    }
    if (m_state->pending.size() + body.size() > kMaxPendingBytes) {
        m_state->fail(Error{"the disk does not keep up with the messages", EIO});
        m_state->closed = true;
        m_state->changed.notify_all();
        return;
    }
    m_state->pending.append(reinterpret_cast<const char*>(&header), sizeof header);
    m_state->pending.append(topic);
    m_state->pending.append(body);
}

void CaptureRecorder::flush() {
    const std::lock_guard lock(m_state->mutex);
    m_state->flushAsked = true;
    m_state->changed.notify_all();
}

std::uint64_t CaptureRecorder::fileBytes() const {
    return m_state->fileBytes;
}

std::optional<Error> CaptureRecorder::failure() const {
    const std::lock_guard lock(m_state->mutex);
    return m_state->failure;
}

} // namespace ambrel
