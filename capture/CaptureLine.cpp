#include "capture/CaptureLine.h"

#include "core/Utf8.h"

#include "json/Base64.h"
#include "json/JsonWriter.h"
#include <cstdio>
#include <ctime>

namespace ambrel {

bool isValidUtf8(std::string_view text) {
    while (!text.empty()) {
        if (static_cast<unsigned char>(text.front()) < 0x80) {
            text.remove_prefix(1);
            continue;
        }
        const int length = utf8SequenceLength(text);
        if (length == 0) {
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(length));
    }
    return true;
}

std::string utcTimeText(std::int64_t millisecondsSinceEpoch) {
    std::int64_t seconds = millisecondsSinceEpoch / 1000;
    std::int64_t millis = millisecondsSinceEpoch % 1000;
    if (millis < 0) {
        millis += 1000;
        --seconds;
    }
    const auto time = static_cast<std::time_t>(seconds);
    std::tm utc{};
    if (gmtime_r(&time, &utc) == nullptr) {
        return {};
    }
    char text[48];
    const std::size_t size = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    std::snprintf(text + size, sizeof text - size, ".%03dZ", static_cast<int>(millis));
    return text;
}

void appendCaptureLine(std::string& out, std::int64_t receivedAtMs,
                       std::optional<std::string_view> topic, std::string_view body) {
    out += R"({"time":")";
    out += utcTimeText(receivedAtMs);
    out += '"';
    if (topic) {
        out += R"(,"topic":)";
        json::appendString(out, *topic);
    }
    if (isValidUtf8(body)) {
        out += R"(,"body":)";
        json::appendString(out, body);
    } else {
        out += R"(,"body_base64":")";
        out += encodeBase64(body);
        out += '"';
    }
    out += "}\n";
}

} // namespace ambrel
