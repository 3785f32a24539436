#pragma once

#include "core/Result.h"
#include "core/SystemError.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace ambrel {

// Closes the file descriptor it holds.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    explicit operator bool() const { return m_fd >= 0; }
    int get() const { return m_fd; }

private:
    int m_fd;
};

// The whole of a file that the user names (settings, certificates): only a regular file of at
// most `limit` bytes, since a FIFO would block, a device never end and a huge file exhaust
// memory. Kinds: NotFound, NotRegularFile, TooLarge.
inline Result<std::string> readRegularFile(const std::string& path, std::size_t limit) {
    const auto tooLarge = [&] {
        return Error{"open " + path + ": larger than " + std::to_string(limit) + " bytes",
                     ErrorKind::TooLarge};
    };
    // Non-blocking, so that opening a FIFO does not wait for a writer.
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!file) {
        return systemError("open " + path, errno);
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) {
        return systemError("open " + path, errno);
    }
    if (!S_ISREG(info.st_mode)) {
        return Error{"open " + path + ": not a regular file", ErrorKind::NotRegularFile};
    }
    if (static_cast<std::size_t>(info.st_size) > limit) {
        return tooLarge();
    }
    // One byte more than the file had, to see whether it grew past the limit meanwhile.
    std::string bytes(static_cast<std::size_t>(info.st_size) + 1, '\0');
    std::size_t size = 0;
    while (true) {
        if (size == bytes.size()) {
            if (size > limit) {
                return tooLarge();
            }
            bytes.resize(std::min(2 * size, limit + 1));
        }
        const ssize_t got = ::read(file.get(), bytes.data() + size, bytes.size() - size);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return systemError("read " + path, errno);
        }
        if (got == 0) {
            break;
        }
        size += static_cast<std::size_t>(got);
    }
    bytes.resize(size);
    return bytes;
}

// Writes all of `data`, however many calls it takes; a failure names `path`.
inline Status writeAll(int fd, std::string_view data, std::string_view path) {
    while (!data.empty()) {
        const ssize_t put = ::write(fd, data.data(), data.size());
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put < 0) {
            return fileError("无法写入", path, errno);
        }
        data.remove_prefix(static_cast<std::size_t>(put));
    }
    return success();
}

// Whether `path` may be replaced by a new file: nothing is there, or a regular file or a link
// (the link itself is replaced). A device, FIFO, socket or directory never is: renaming over
// a device node would destroy it.
inline Status checkReplaceable(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        return errno == ENOENT ? success() : fileError("无法使用", path, errno);
    }
    if (S_ISREG(info.st_mode) || S_ISLNK(info.st_mode)) {
        return success();
    }
    return Error{"无法替换 " + path + ":" +
                     (S_ISDIR(info.st_mode) ? "这是一个目录" : "这不是普通文件"),
                 ErrorKind::NotRegularFile};
}

// A file that replaces `path` only once it is whole: written to a temporary file beside it,
// synced and renamed over `path` by commit(). Until then `path` is untouched, and a replacement
// that is dropped (an error, a cancel) removes its temporary file. A link at `path` is replaced,
// never the file it points to; anything else that is not a regular file is refused. Errors
// name `path`, never the temporary file.
class ReplacingFile {
public:
    static Result<std::unique_ptr<ReplacingFile>> create(const std::string& path, mode_t mode) {
        if (Status usable = checkReplaceable(path); !usable) {
            return usable.error();
        }
        std::string temporary = path + ".XXXXXX";
        const int fd = ::mkstemp(temporary.data());
        if (fd < 0) {
            return fileError("无法创建", path, errno);
        }
        auto file = std::unique_ptr<ReplacingFile>(new ReplacingFile(path, temporary, fd));
        if (::fchmod(fd, mode) != 0) {
            return fileError("无法创建", path, errno);
        }
        return file;
    }
    ~ReplacingFile() {
        if (!m_committed) {
            ::unlink(m_temporary.c_str());
        }
    }
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    // The disk starts on what is written at once, so that commit() has little left to wait for.
    Status write(std::string_view data) {
        if (Status written = writeAll(m_file.get(), data, m_path); !written) {
            return written;
        }
        ::sync_file_range(m_file.get(), static_cast<off_t>(m_size), static_cast<off_t>(data.size()),
                          SYNC_FILE_RANGE_WRITE);
        m_size += data.size();
        return success();
    }
    Status commit() {
        if (::fsync(m_file.get()) != 0) {
            return fileError("无法写入", m_path, errno);
        }
        if (Status usable = checkReplaceable(m_path); !usable) {
            return usable;
        }
        if (::rename(m_temporary.c_str(), m_path.c_str()) != 0) {
            return fileError("无法替换", m_path, errno);
        }
        m_committed = true;
        return success();
    }

private:
    ReplacingFile(std::string path, std::string temporary, int fd)
        : m_path(std::move(path)), m_temporary(std::move(temporary)), m_file(fd) {}

    std::string m_path;
    std::string m_temporary;
    FileDescriptor m_file;
    std::uint64_t m_size = 0;
    bool m_committed = false;
};

// Replaces the file at `path` with `data` as a whole (ReplacingFile: written, synced, renamed).
inline Status replaceFile(const std::string& path, std::string_view data, mode_t mode) {
    auto file = ReplacingFile::create(path, mode);
    if (!file) {
        return file.error();
    }
    if (Status written = (*file)->write(data); !written) {
        return written;
    }
    return (*file)->commit();
}

} // namespace ambrel
