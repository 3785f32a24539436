/*
 * Renders a decoding as JSON members that begin with a comma, so the text can only be spliced into
 * an object behind a member already written.
 */
#include "messages/DecodedPayload.h"

#include "json/JsonWriter.h"

namespace ambrel {
namespace {

void appendList(std::string& out, const char* member, const std::vector<std::string>& texts) {
    out += member;
    out += '[';
    for (std::size_t i = 0; i < texts.size(); ++i) {
        out += i == 0 ? "" : ",";
        json::appendString(out, texts[i]);
    }
    out += ']';
}

} // namespace

std::string decodedMembers(const DecodedPayload& decoded) {
    std::string out;
    if (!decoded.ok()) {
        appendList(out, R"(,"decode_errors":)", decoded.errors);
        return out;
    }
    out += R"(,"decoded":)";
    // Copied in as raw JSON, not as a quoted string, so data must hold one complete value.
    out += decoded.data;
    if (!decoded.warnings.empty()) {
        appendList(out, R"(,"decode_warnings":)", decoded.warnings);
    }
    return out;
}

} // namespace ambrel
