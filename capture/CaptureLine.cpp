/*
 * Turns received messages into JSON lines, and such lines or bare bodies back into messages.
 * Writing appends to the caller's string, with the body as text where its bytes allow and in
 * base64 otherwise. Reading goes through decode, which looks only at how a line starts: it either
 * hands the line to decodeObject, which fills the decoder's strings and returns views into them,
 * or takes the whole line as a body.
 */
#include "capture/CaptureLine.h"

#include "json/Base64.h"
#include "json/JsonFields.h"
#include "json/JsonWriter.h"

#include <array>

namespace ambrel {
namespace {

using json::FieldDecoder;
using json::keyIndex;

// The last key has no case of its own in decodeObject but falls to the default branch, so a key
// added here needs a case there.
constexpr std::array<std::string_view, 4> kKeys{"time", "topic", "body", "body_base64"};

} // namespace

void appendCaptureLine(std::string& out, WallTime receivedAt, std::optional<std::string_view> topic,
                       std::string_view body, std::string_view extraMembers) {
    appendCaptureLine(out, utcTimeText(receivedAt), topic, body, extraMembers);
}

void appendCaptureLine(std::string& out, std::string_view time,
                       std::optional<std::string_view> topic, std::string_view body,
                       std::string_view extraMembers) {
    // decode knows a recorded line by exactly these first bytes, so the time must stay the first
    // member, without spaces.
    out += R"({"time":")";
    out += time;
    out += '"';
    if (topic) {
        out += R"(,"topic":)";
        json::appendString(out, *topic);
    }
    // A failed attempt is cut back to here, which removes the "body" key along with whatever was
    // written after it.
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

Result<CapturedMessageView> CaptureLineDecoder::decodeObject(std::string_view line) {
    bool hasTopic = false;
    bool hasBody = false;
    bool hasBase64 = false;
    json::Reader reader(line);
    FieldDecoder d(reader);
    d.record(kKeys, {"value", "", "capture line"}, [&](int key) {
        switch (key) {
        case keyIndex(kKeys, "time"):
            d.text(m_time, {"capture line", "time", "string"});
            break;
        case keyIndex(kKeys, "topic"):
            hasTopic = true;
            d.text(m_topic, {"capture line", "topic", "string"});
            break;
        case keyIndex(kKeys, "body"):
            hasBody = true;
            d.text(m_body, {"capture line", "body", "string"});
            break;
        default:
            hasBase64 = true;
            d.text(m_base64, {"capture line", "body_base64", "string"});
            break;
        }
    });
    reader.finish();
    if (Status read = d.outcome(); !read) {
        return read.error();
    }
    const Result<WallTime> at = parseUtcTime(m_time);
    if (!at) {
        return at.error();
    }
    // Equal flags mean both members or neither: either way there is no single body to take.
    if (hasBody == hasBase64) {
        return Error{"a capture line needs either \"body\" or \"body_base64\""};
    }
    if (hasBase64) {
        // The string is reused from line to line and may still hold an earlier body.
        m_body.clear();
        if (Status decoded = decodeBase64(m_base64, m_body); !decoded) {
            return decoded.error();
        }
    }
    CapturedMessageView message{*at, std::nullopt, m_body};
    // m_topic may be left from an earlier line, so the flag decides, not the string.
    if (hasTopic) {
        message.topic = m_topic;
    }
    return message;
}

Result<CapturedMessageView> CaptureLineDecoder::decode(std::string_view line, WallTime now) {
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    // A malformed line with this start is an error; a line with any other start, even {"topic":…,
    // is a body as it stands.
    if (line.starts_with(R"({"time":)")) {
        return decodeObject(line);
    }
    return CapturedMessageView{now, std::nullopt, line, false};
}

Result<CapturedMessage> decodeCaptureLine(std::string_view line, WallTime now) {
    CaptureLineDecoder decoder;
    const Result<CapturedMessageView> view = decoder.decode(line, now);
    if (!view) {
        return view.error();
    }
    // The views point into the local decoder or into the line, so topic and body are copied out.
    CapturedMessage message{view->receivedAt, std::nullopt, std::string(view->body)};
    if (view->topic) {
        message.topic = std::string(*view->topic);
    }
    return message;
}

} // namespace ambrel
