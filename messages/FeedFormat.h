#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ambrel {

// The message formats a broker may carry: the gateways' own (the default), or a network
// server's application events.
enum class FeedFormat { Gateway, ChirpStack, ThingsStack };

// "网关格式", "ChirpStack v4", "The Things Stack v3".
std::string_view feedFormatName(FeedFormat format);
// "gateway", "chirpstack", "tts": the name in files and on the command line.
std::string_view feedFormatKey(FeedFormat format);
std::optional<FeedFormat> feedFormatOfKey(std::string_view key);
// The topic filter that carries every event of the format.
std::string_view defaultTopicFilter(FeedFormat format);

// What a topic says about its message: the format, whether it carries an uplink, and the ids
// a network server names the device by (for its downlinks).
struct TopicFacts {
    FeedFormat format = FeedFormat::Gateway;
    bool uplink = false;
    std::string_view application; // ChirpStack's application id; TTS's "app@tenant"
    std::string_view device;      // ChirpStack's device EUI; TTS's device id
    std::string_view event;       // "up", "join", "ack", "down/ack", …
};

// The facts of a topic of any of the formats, told apart by their shape, so that a capture may
// mix them: "application/<app>/device/<eui>/event/<type>" is ChirpStack's,
// "v3/<app>[@<tenant>]/devices/<id>/<type>" The Things Stack's, anything else the gateways'.
TopicFacts topicFacts(std::string_view topic);

} // namespace ambrel
