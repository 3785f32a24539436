/*
 * Holds the names, keys and default subscriptions of the feed formats, and works out from a
 * topic's shape which format its message has. topicFacts() takes the topic apart from the left
 * with takePart(), so the order of those calls is the order of the topic's parts. The facts are
 * views into the topic, which must outlive them.
 */
#include "messages/FeedFormat.h"

namespace ambrel {
namespace {

// The next '/'-separated part of `rest`, taken off it.
std::string_view takePart(std::string_view& rest) {
    const std::size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    // After the last part rest is empty, so further calls give empty parts instead of failing:
    // "up" gives "up", then "".
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    return part;
}

bool startsWith(std::string_view text, std::string_view prefix) {
    // substr() stops at the end of a shorter text, so no length check is needed.
    return text.substr(0, prefix.size()) == prefix;
}

} // namespace

std::string_view feedFormatName(FeedFormat format) {
    switch (format) {
    case FeedFormat::Gateway:
        return "网关格式";
    case FeedFormat::ChirpStack:
        return "ChirpStack v4";
    case FeedFormat::ThingsStack:
        return "The Things Stack v3";
    }
    return {};
}

std::string_view feedFormatKey(FeedFormat format) {
    switch (format) {
    case FeedFormat::Gateway:
        return "gateway";
    case FeedFormat::ChirpStack:
        return "chirpstack";
    case FeedFormat::ThingsStack:
        return "tts";
    }
    return {};
}

std::optional<FeedFormat> feedFormatOfKey(std::string_view key) {
    for (const FeedFormat format :
         {FeedFormat::Gateway, FeedFormat::ChirpStack, FeedFormat::ThingsStack}) {
        // The match is exact, upper and lower case included.
        if (key == feedFormatKey(format)) {
            return format;
        }
    }
    return std::nullopt;
}

std::string_view defaultTopicFilter(FeedFormat format) {
    switch (format) {
    case FeedFormat::Gateway:
        return "/gateway/+/up";
    case FeedFormat::ChirpStack:
        return "application/+/device/+/event/+";
    case FeedFormat::ThingsStack:
        return "v3/+/devices/#";
    }
    return {};
}

TopicFacts topicFacts(std::string_view topic) {
    TopicFacts facts;
    std::string_view rest = topic;
    if (startsWith(topic, "application/")) {
        takePart(rest);
        const std::string_view application = takePart(rest);
        if (takePart(rest) == "device") {
            const std::string_view device = takePart(rest);
            // The event must be the single last part: "application/7/device/ab/event/up" passes,
            // while a further "/x" does not.
            if (takePart(rest) == "event" && !rest.empty() && rest.find('/') == rest.npos) {
                facts = {FeedFormat::ChirpStack, rest == "up", application, device, rest};
                return facts;
            }
        }
        // Still ChirpStack's by its prefix, but uplink stays false and the ids empty, so it does
        // not pass for a gateway's uplink.
        facts.format = FeedFormat::ChirpStack;
        return facts;
    }
    if (startsWith(topic, "v3/")) {
        takePart(rest);
        const std::string_view application = takePart(rest);
        if (takePart(rest) == "devices") {
            const std::string_view device = takePart(rest);
            // The event is all that remains, slashes included: "v3/app@t/devices/d1/down/ack"
            // gives "down/ack".
            facts = {FeedFormat::ThingsStack, rest == "up", application, device, rest};
            return facts;
        }
        facts.format = FeedFormat::ThingsStack;
        return facts;
    }
    facts.uplink = true; // the gateways' topics carry uplinks only
    return facts;
}

} // namespace ambrel
