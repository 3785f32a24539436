#include "capture/CaptureReader.h"

#include "capture/CaptureLine.h"
#include "core/Files.h"

#include "json/Base64.h"
#include "json/JsonFields.h"
#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ambrel {
namespace {

using json::FieldDecoder;
using json::keyIndex;

constexpr std::array<std::string_view, 4> kKeys{"time", "topic", "body", "body_base64"};
constexpr std::size_t kChunkBytes = std::size_t{1} << 20;
constexpr std::size_t kLinesPerStep = 4096;

// "2026-12-15T05:00:00.123Z" (milliseconds optional) as milliseconds since the epoch.
std::optional<std::int64_t> parseUtcTime(std::string_view text) {
    std::tm utc{};
    int millis = 0;
    char zone = 0;
    const std::string copy(text);
    int used = 0;
    if (std::sscanf(copy.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &utc.tm_year, &utc.tm_mon,
                    &utc.tm_mday, &utc.tm_hour, &utc.tm_min, &utc.tm_sec, &used) != 6) {
        return std::nullopt;
    }
    std::string_view rest = text.substr(static_cast<std::size_t>(used));
    if (rest.size() == 5 && rest[0] == '.' &&
        std::sscanf(std::string(rest).c_str(), ".%3d%c", &millis, &zone) == 2 && zone == 'Z') {
        rest = {};
    } else if (rest == "Z") {
        rest = {};
    }
    if (!rest.empty()) {
        return std::nullopt;
    }
    utc.tm_year -= 1900;
    utc.tm_mon -= 1;
    const std::time_t seconds = timegm(&utc);
    return static_cast<std::int64_t>(seconds) * 1000 + millis;
}

Result<CapturedMessage> decodeCaptureObject(std::string_view line) {
    std::string time;
    std::string topic;
    std::string body;
    std::string base64;
    bool hasTopic = false;
    bool hasBody = false;
    bool hasBase64 = false;
    json::Reader reader(line);
    FieldDecoder d(reader);
    d.record(kKeys, {"value", "", "capture line"}, [&](int key) {
        switch (key) {
        case keyIndex(kKeys, "time"):
            d.text(time, {"capture line", "time", "string"});
            break;
        case keyIndex(kKeys, "topic"):
            hasTopic = true;
            d.text(topic, {"capture line", "topic", "string"});
            break;
        case keyIndex(kKeys, "body"):
            hasBody = true;
            d.text(body, {"capture line", "body", "string"});
            break;
        default:
            hasBase64 = true;
            d.text(base64, {"capture line", "body_base64", "string"});
            break;
        }
    });
    reader.finish();
    if (Status read = d.outcome(); !read) {
        return read.error();
    }
    const auto at = parseUtcTime(time);
    if (!at) {
        return Error{"the time \"" + time + "\" is not of the form 2026-12-15T05:00:00.123Z"};
    }
    if (hasBody == hasBase64) {
        return Error{"a capture line needs either \"body\" or \"body_base64\""};
    }
    CapturedMessage message{*at, std::nullopt, std::move(body)};
    if (hasTopic) {
        message.topic = std::move(topic);
    }
    if (hasBase64) {
        if (Status decoded = decodeBase64(base64, message.body); !decoded) {
            return decoded.error();
        }
    }
    return message;
}

// The start of a file that holds text: no NUL, and UTF-8 but for a sequence cut at the end.
bool beginsAsText(std::string_view start) {
    if (start.find('\0') != std::string_view::npos) {
        return false;
    }
    for (std::size_t cut = 0; cut < 4 && cut < start.size(); ++cut) {
        if (isValidUtf8(start.substr(0, start.size() - cut))) {
            return true;
        }
    }
    return start.empty();
}

} // namespace

Result<CapturedMessage> decodeCaptureLine(std::string_view line, std::int64_t nowMs) {
    if (line.rfind(R"({"time":)", 0) == 0) {
        return decodeCaptureObject(line);
    }
    return CapturedMessage{nowMs, std::nullopt, std::string(line)};
}

Status readCapture(const std::string& path, std::int64_t nowMs, const CaptureReadHandlers& handlers,
                   CaptureReadSummary& summary) {
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!file) {
        return Error{"open " + path + ": " + std::strerror(errno), errno};
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return Error{path + " is not a regular file", EINVAL};
    }
    const auto fileSize = static_cast<std::uint64_t>(info.st_size);
    std::string buffer;
    std::string chunk(kChunkBytes, '\0');
    std::uint64_t bytesRead = 0;
    bool first = true;
    while (true) {
        const ssize_t got = ::read(file.get(), chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return Error{"read " + path + ": " + std::strerror(errno), errno};
        }
        if (first && !beginsAsText({chunk.data(), static_cast<std::size_t>(got)})) {
            return Error{path + " is not a capture: it does not begin as text", EINVAL};
        }
        first = false;
        bytesRead += static_cast<std::uint64_t>(got);
        buffer.append(chunk.data(), static_cast<std::size_t>(got));
        const bool atEnd = got == 0;
        std::size_t start = 0;
        for (std::size_t end = buffer.find('\n'); end != std::string::npos;
             end = buffer.find('\n', start)) {
            const std::string_view text(buffer.data() + start, end - start);
            start = end + 1;
            const std::size_t number = ++summary.lines;
            if (text.empty()) {
                continue;
            }
            if (auto message = decodeCaptureLine(text, nowMs); message) {
                ++summary.messages;
                handlers.onMessage(*message, number);
            } else {
                ++summary.badLines;
                handlers.onBadLine(text, number, message.error());
            }
            if (number % kLinesPerStep == 0 && handlers.onProgress &&
                !handlers.onProgress(bytesRead, fileSize)) {
                summary.cancelled = true;
                return success();
            }
        }
        buffer.erase(0, start);
        if (buffer.size() > kMaxCaptureLineBytes) {
            return Error{"line " + std::to_string(summary.lines + 1) + " is longer than " +
                             std::to_string(kMaxCaptureLineBytes) + " bytes",
                         EFBIG};
        }
        if (atEnd) {
            if (!buffer.empty()) {
                summary.tornLine = ++summary.lines;
            }
            return success();
        }
    }
}

} // namespace ambrel
