#include "capture/CaptureRecorder.h"

#include "capture/CaptureLine.h"
#include "core/Files.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace ambrel {
namespace {

// A message as the receiving thread leaves it: fixed header, then topic and body bytes.
struct RecordHeader {
    WallTime receivedAt;
    std::uint32_t topicSize;
    std::uint32_t bodySize;
};

// Appends the lines of the records; gives how many.
std::uint64_t appendLines(std::string& text, std::string_view records) {
    std::uint64_t count = 0;
    while (records.size() >= sizeof(RecordHeader)) {
        RecordHeader header;
        std::memcpy(&header, records.data(), sizeof header);
        records.remove_prefix(sizeof header);
        const std::string_view topic = records.substr(0, header.topicSize);
        const std::string_view body = records.substr(header.topicSize, header.bodySize);
        records.remove_prefix(std::size_t{header.topicSize} + header.bodySize);
        appendCaptureLine(text, header.receivedAt, topic, body);
        ++count;
    }
    return count;
}

// Pending bytes past which the receiving thread asks the worker to write at once.
constexpr std::size_t kWriteBytes = std::size_t{1} << 20;

} // namespace

// Shared with the worker's tasks, which may outlive the recorder while the disk hangs.
struct CaptureRecorder::State {
    std::string path;
    FileDescriptor file;
    Sync sync;
    dev_t device = 0;
    ino_t inode = 0;
    bool needsLineFeed = false; // the file's last line was cut: start on a new one

    std::mutex mutex;    // the fields below
    std::string pending; // records, see RecordHeader
    bool writeQueued = false;
    std::optional<Error> failure;

    std::atomic<bool> ended{false};
    std::atomic<std::uint64_t> fileBytes{0};
    std::atomic<std::uint64_t> messages{0};

    // Worker only.
    std::string records;
    std::string text;
    std::chrono::steady_clock::time_point lastSync = std::chrono::steady_clock::now();

    State(std::string p, int fd, Sync s) : path(std::move(p)), file(fd), sync(std::move(s)) {}

    // Writes what waits, as whole lines, and syncs when `sync` or a second has passed.
    void write(bool syncNow) {
        if (ended) {
            return;
        }
        {
            const std::lock_guard lock(mutex);
            records.swap(pending);
            writeQueued = false;
        }
        text.clear();
        if (needsLineFeed && !records.empty()) {
            text += '\n';
        }
        const std::uint64_t count = appendLines(text, records);
        records.clear();
        if (Status written = writeWhole(); !written) {
            end(written.error());
            return;
        }
        needsLineFeed = needsLineFeed && text.empty();
        messages += count;
        const auto now = std::chrono::steady_clock::now();
        if (syncNow || now - lastSync >= kSyncInterval) {
            lastSync = now;
            if (sync(file.get()) != 0) {
                end(fileError("无法写入", path, errno));
                return;
            }
            if (Status here = stillThere(); !here) {
                end(here.error());
            }
        }
    }

    // Appends `text`. When only part of it could be written, the file is cut back to the end
    // of the last whole line written.
    Status writeWhole() {
        const std::uint64_t before = fileBytes;
        std::string_view rest = text;
        while (!rest.empty()) {
            const ssize_t put = ::write(file.get(), rest.data(), rest.size());
            if (put < 0 && errno == EINTR) {
                continue;
            }
            if (put < 0) {
                const Error failed = fileError("无法写入", path, errno);
                const std::size_t written = text.size() - rest.size();
                const std::size_t lastFeed = std::string_view(text).substr(0, written).rfind('\n');
                const std::uint64_t whole =
                    before + (lastFeed == std::string_view::npos ? 0 : lastFeed + 1);
                if (::ftruncate(file.get(), static_cast<off_t>(whole)) != 0) {
                    return Error{failed.message + ";未能截去不完整的最后一行"};
                }
                fileBytes = whole;
                const std::string_view kept = std::string_view(text).substr(0, whole - before);
                const auto lines =
                    static_cast<std::uint64_t>(std::count(kept.begin(), kept.end(), '\n'));
                messages += lines - (needsLineFeed && !kept.empty() ? 1 : 0);
                return failed;
            }
            rest.remove_prefix(static_cast<std::size_t>(put));
        }
        fileBytes = before + text.size();
        return success();
    }

    // The file is still the one opened, under its name.
    Status stillThere() const {
        struct stat opened {};
        struct stat named {};
        if (::fstat(file.get(), &opened) != 0 || opened.st_nlink == 0 ||
            ::stat(path.c_str(), &named) != 0 || named.st_dev != device || named.st_ino != inode) {
            // NotFound: what was written went with the file.
            return Error{"记录文件已被删除或替换:" + path, ErrorKind::NotFound};
        }
        return success();
    }

    void end(Error error) {
        const std::lock_guard lock(mutex);
        if (!failure) {
            failure = std::move(error);
        }
        ended = true;
        pending.clear();
    }
};

CaptureRecorder::CaptureRecorder(std::shared_ptr<State> state)
    : m_state(std::move(state)),
      m_worker({.capacity = 64, .idleInterval = kSyncInterval, .onIdle = [state = m_state] {
                    state->write(false);
                }}) {}

Result<std::shared_ptr<CaptureRecorder>> CaptureRecorder::open(const std::string& path, Sync sync) {
    const Error notAFile{"无法记录到 " + path + ":这不是普通文件", ErrorKind::NotRegularFile};
    // Opening a device may already do something (rewind a tape): look before opening.
    if (struct stat seen{}; ::stat(path.c_str(), &seen) == 0 && !S_ISREG(seen.st_mode)) {
        return notAFile;
    }
    // Non-blocking: a FIFO that appeared meanwhile fails at once instead of waiting for a reader.
    // Read too: the last byte tells whether the file ends with a whole line.
    const int fd =
        ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
    if (fd < 0) {
        if (errno == ENXIO) {
            return notAFile;
        }
        return fileError("无法打开", path, errno);
    }
    auto state = std::make_shared<State>(path, fd, std::move(sync));
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return fileError("无法打开", path, errno);
    }
    if (!S_ISREG(info.st_mode)) {
        return notAFile;
    }
    state->device = info.st_dev;
    state->inode = info.st_ino;
    state->fileBytes = static_cast<std::uint64_t>(info.st_size);
    if (info.st_size > 0) {
        char last = '\n';
        if (::pread(fd, &last, 1, info.st_size - 1) != 1) {
            return fileError("无法读取", path, errno);
        }
        state->needsLineFeed = last != '\n';
    }
    return std::shared_ptr<CaptureRecorder>(new CaptureRecorder(std::move(state)));
}

CaptureRecorder::~CaptureRecorder() {
    finish(std::chrono::milliseconds(0));
}

void CaptureRecorder::record(WallTime receivedAt, std::string_view topic, std::string_view body) {
    if (m_state->ended) {
        return;
    }
    const RecordHeader header{receivedAt, static_cast<std::uint32_t>(topic.size()),
                              static_cast<std::uint32_t>(body.size())};
    bool writeNow = false;
    {
        const std::lock_guard lock(m_state->mutex);
        if (m_state->ended) {
            return;
        }
        if (m_state->pending.size() + body.size() > kMaxPendingBytes) {
            m_state->failure = Error{"磁盘写入跟不上消息:" + m_state->path};
            m_state->ended = true;
            m_state->pending.clear();
            return;
        }
        m_state->pending.append(reinterpret_cast<const char*>(&header), sizeof header);
        m_state->pending.append(topic);
        m_state->pending.append(body);
        writeNow = m_state->pending.size() >= kWriteBytes && !m_state->writeQueued;
        m_state->writeQueued = m_state->writeQueued || writeNow;
    }
    if (writeNow) {
        m_worker.post([state = m_state] { state->write(false); });
    }
}

void CaptureRecorder::flush() {
    m_worker.post([state = m_state] { state->write(true); });
}

bool CaptureRecorder::finish(std::chrono::milliseconds limit) {
    m_worker.post([state = m_state] {
        state->write(true);
        state->ended = true;
    });
    return m_worker.close(limit);
}

const std::string& CaptureRecorder::path() const {
    return m_state->path;
}

std::uint64_t CaptureRecorder::fileBytes() const {
    return m_state->fileBytes;
}

std::uint64_t CaptureRecorder::messages() const {
    return m_state->messages;
}

std::optional<Error> CaptureRecorder::failure() const {
    const std::lock_guard lock(m_state->mutex);
    return m_state->failure;
}

} // namespace ambrel
