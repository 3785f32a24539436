/*
 * Reads a capture file in large pieces, cuts them at line ends and decodes the lines.
 * readCaptureChunks keeps the unfinished end of each read in a carry and hands on whole lines,
 * numbered from the file's start, so that a chunk can be decoded without the ones before it.
 * decodeCaptureChunk walks one chunk with a decoder of its own and reports through the handlers.
 * readCapture joins the two and adds up the summaries.
 */
#include "capture/CaptureReader.h"

#include "core/Files.h"
#include "core/Utf8.h"

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace ambrel {
namespace {

constexpr std::size_t kReadBytes = std::size_t{1} << 20;

bool hasNul(std::string_view text) {
    return std::memchr(text.data(), '\0', text.size()) != nullptr;
}

// The first line of a file that holds text: no NUL, and UTF-8 but for a sequence cut at the
// end of what was read.
bool isTextStart(std::string_view start) {
    if (hasNul(start)) {
        return false;
    }
    // A UTF-8 sequence has at most four bytes, so a cut one leaves at most three to drop: "a"
    // followed by the first two bytes of a three-byte character passes at cut 2. At least one byte
    // must remain, so a lone invalid byte is refused.
    for (std::size_t cut = 0; cut < 4 && cut < start.size(); ++cut) {
        if (isValidUtf8(start.substr(0, start.size() - cut))) {
            return true;
        }
    }
    return start.empty();
}

std::size_t countLineFeeds(std::string_view text) {
    std::size_t count = 0;
    const char* at = text.data();
    const char* const end = at + text.size();
    while (const void* feed = std::memchr(at, '\n', static_cast<std::size_t>(end - at))) {
        ++count;
        at = static_cast<const char*>(feed) + 1;
    }
    return count;
}

std::string lineText(std::size_t line) {
    return "第 " + std::to_string(line) + " 行";
}

} // namespace

void CaptureReadSummary::add(const CaptureReadSummary& other) {
    lines += other.lines;
    messages += other.messages;
    badLines += other.badLines;
    // Zero means no torn line, and must not wipe out a number already found.
    if (other.tornLine != 0) {
        tornLine = other.tornLine;
    }
}

Status readCaptureChunks(const std::string& path,
                         const std::function<void(CaptureChunk&&)>& onChunk,
                         const Cancellation& cancel) {
    // Without O_NONBLOCK, opening a FIFO would wait for a writer; this way it opens and is refused
    // as no regular file below.
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!file) {
        return fileError("无法打开", path, errno);
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) {
        return fileError("无法打开", path, errno);
    }
    if (!S_ISREG(info.st_mode)) {
        return Error{path + " 不是普通文件", ErrorKind::NotRegularFile};
    }
    // Taken once: the loop reads until read() gives 0, so bytesRead can pass this when the file
    // grows meanwhile.
    const auto fileSize = static_cast<std::uint64_t>(info.st_size);
    std::string carry; // the start of a line whose end is not read yet
    std::size_t nextLine = 1;
    std::uint64_t bytesRead = 0;
    bool firstLineChecked = false;
    while (!cancel.cancelled()) {
        const std::size_t kept = carry.size();
        carry.resize(kept + kReadBytes);
        const ssize_t got = ::read(file.get(), carry.data() + kept, kReadBytes);
        if (got < 0 && errno == EINTR) {
            // Drops the room added for this read; otherwise its zero bytes would stay in the carry
            // as if they came from the file.
            carry.resize(kept);
            continue;
        }
        if (got < 0) {
            return fileError("无法读取", path, errno);
        }
        carry.resize(kept + static_cast<std::size_t>(got));
        bytesRead += static_cast<std::uint64_t>(got);
        const bool atEnd = got == 0;
        if (!firstLineChecked) {
            const std::size_t end = carry.find('\n');
            // Waits until the first line is complete, the file ends or a megabyte is there.
            // Nothing has been handed on before that, so the carry still begins at the file's
            // first byte.
            if (end != std::string::npos || atEnd || carry.size() >= kReadBytes) {
                firstLineChecked = true;
                if (!isTextStart(std::string_view(carry).substr(0, end))) {
                    return Error{path + " 不是记录文件:第 1 行不是文本"};
                }
            }
        }
        // Only what was just read can hold a line feed: the carry holds none.
        const std::size_t newFeed = std::string_view(carry).substr(kept).rfind('\n');
        // Back to a position in the whole carry: with 10 bytes kept, a feed at 5 of the new ones
        // is at 15. "None found" must pass through without the addition.
        const std::size_t lastFeed = newFeed == std::string_view::npos ? newFeed : kept + newFeed;
        CaptureChunk chunk;
        chunk.firstLine = nextLine;
        chunk.bytesRead = bytesRead;
        chunk.fileSize = fileSize;
        if (atEnd) {
            chunk.endsTorn = !carry.empty() && carry.back() != '\n';
            chunk.bytes = std::move(carry);
            // A moved-from string has no certain content, and the length check below reads the
            // carry.
            carry.clear();
        } else if (lastFeed != std::string::npos) {
            // The whole lines go on as they are; only the start of the next one is copied.
            std::string rest(carry, lastFeed + 1);
            carry.resize(lastFeed + 1);
            chunk.bytes = std::exchange(carry, std::move(rest));
        }
        const std::size_t feeds = countLineFeeds(chunk.bytes);
        // Only a carry without any line feed gets this long, since what follows a feed is at most
        // one read. The chunk is therefore empty here, and no whole line is lost with the error.
        if (carry.size() > kMaxCaptureLineBytes) {
            return Error{lineText(nextLine + feeds) + "长于 " +
                             std::to_string(kMaxCaptureLineBytes) + " 字节",
                         ErrorKind::TooLarge};
        }
        // Empty when the read held no line feed, or at the end when nothing was left over.
        if (!chunk.bytes.empty()) {
            chunk.lineFeeds = feeds;
            nextLine += feeds;
            onChunk(std::move(chunk));
        }
        if (atEnd) {
            return success();
        }
    }
    // A cancel is noticed only between reads: one that comes while the last chunk is handed on
    // still ends in success.
    return cancelledError();
}

CaptureReadSummary decodeCaptureChunk(const CaptureChunk& chunk, WallTime now,
                                      const CaptureLineHandlers& handlers) {
    CaptureReadSummary summary;
    CaptureLineDecoder decoder;
    std::string_view rest = chunk.bytes;
    std::size_t number = chunk.firstLine;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view text = rest.substr(0, end);
        const bool torn = end == std::string_view::npos;
        rest.remove_prefix(torn ? rest.size() : end + 1);
        // Numbered before any skip, so empty and bad lines count and the numbers match the file's.
        const std::size_t line = number++;
        ++summary.lines;
        if (torn && chunk.endsTorn) {
            summary.tornLine = line;
            break;
        }
        if (text.empty() || text == "\r") {
            continue;
        }
        // Must come before decode, which takes any line without the recorded start as a body.
        if (hasNul(text)) {
            ++summary.badLines;
            handlers.onBadLine(text, line, Error{"这一行不是文本"});
            continue;
        }
        if (const Result<CapturedMessageView> message = decoder.decode(text, now); message) {
            ++summary.messages;
            // The view is overwritten or dropped by the next line, so a handler copies what it
            // keeps.
            handlers.onMessage(*message, line);
        } else {
            ++summary.badLines;
            handlers.onBadLine(text, line, message.error());
        }
    }
    return summary;
}

// Adds to `summary` without resetting it; after an error or a cancel it holds the chunks decoded
// so far.
Status readCapture(const std::string& path, WallTime now, const CaptureLineHandlers& handlers,
                   CaptureReadSummary& summary, const Cancellation& cancel) {
    return readCaptureChunks(
        path, [&](CaptureChunk&& chunk) { summary.add(decodeCaptureChunk(chunk, now, handlers)); },
        cancel);
}

} // namespace ambrel
