#include "capture/CaptureLine.h"

#include "json/Base64.h"
#include "json/JsonFields.h"
#include "json/JsonWriter.h"

#include <array>

namespace ambrel {
namespace {

using json::FieldDecoder;
using json::keyIndex;

constexpr std::array<std::string_view, 4> kKeys{"time", "topic", "body", "body_base64"};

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
    const Result<WallTime> at = parseUtcTime(time);
    if (!at) {
        return at.error();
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

} // namespace

void appendCaptureLine(std::string& out, WallTime receivedAt, std::optional<std::string_view> topic,
                       std::string_view body, std::string_view extraMembers) {
    appendCaptureLine(out, utcTimeText(receivedAt), topic, body, extraMembers);
}

void appendCaptureLine(std::string& out, std::string_view time,
                       std::optional<std::string_view> topic, std::string_view body,
                       std::string_view extraMembers) {
    out += R"({"time":")";
    out += time;
    out += '"';
    if (topic) {
        out += R"(,"topic":)";
        json::appendString(out, *topic);
    }
    const std::size_t bodyStart = out.size();
    out += R"(,"body":)";
    if (!json::appendUtf8String(out, body)) {
        out.resize(bodyStart);
        out += R"(,"body_base64":")";
        out += encodeBase64(body);
        out += '"';
    }
    out += extraMembers;
    out += "}\n";
}

Result<CapturedMessage> decodeCaptureLine(std::string_view line, WallTime now) {
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    if (line.starts_with(R"({"time":)")) {
        return decodeCaptureObject(line);
    }
    return CapturedMessage{now, std::nullopt, std::string(line)};
}

} // namespace ambrel
