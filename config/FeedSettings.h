#pragma once

#include "core/Result.h"
#include "messages/FeedFormat.h"

#include <string>
#include <string_view>

namespace ambrel {

// Which messages a connection reads: the format and the topic filter it subscribes to. Kept
// in Ambrel.feed.json beside Ambrel.json; without that file, the gateway format on its one
// topic, as ever.
struct FeedSettings {
    FeedFormat format = FeedFormat::Gateway;
    std::string topicFilter = std::string(defaultTopicFilter(FeedFormat::Gateway));

    bool isDefault() const {
        return format == FeedFormat::Gateway && topicFilter == defaultTopicFilter(format);
    }
    bool operator==(const FeedSettings&) const = default;
};

// <dir>/Ambrel.feed.json
std::string feedFileName(std::string_view workingDirectory);

// {"format": "chirpstack", "topic": "application/+/device/+/event/+"}: a format by its key
// (gateway, chirpstack, tts) and a topic filter of at most 1024 bytes, a valid MQTT filter;
// without "topic", the format's own.
Result<FeedSettings> decodeFeedSettings(std::string_view text);
std::string encodeFeedSettings(const FeedSettings& settings);

// The settings in `path`; the defaults when there is no such file.
Result<FeedSettings> readFeedSettings(const std::string& path);
// Writes them, or removes the file for the defaults, so that nothing is left behind for them.
Status writeFeedSettings(const std::string& path, const FeedSettings& settings);

// Whether a text is an MQTT topic filter a broker takes: not empty, '#' only as the last level,
// '+' and '#' only as whole levels, no NUL.
Status checkTopicFilter(std::string_view filter);

} // namespace ambrel
