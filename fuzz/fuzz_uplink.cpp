// Decoding and re-indenting arbitrary bodies must never crash or hang; for every body that
// decodes, the re-indented text must hold the same tokens and decode to the same record.
#include "fuzz/Check.h"
#include "json/JsonReader.h"
#include "json/Reindent.h"
#include "messages/DownlinkMessage.h"
#include "messages/UplinkMessage.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace {

// The text without blanks outside strings.
std::string tokens(std::string_view text) {
    std::string out;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            out += c;
            if (c == '\\' && i + 1 < text.size()) {
                out += text[++i];
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
            out += c;
        } else if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
            out += c;
        }
    }
    return out;
}

using ambrel::fuzz::check;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const auto decoded = ambrel::decodeUplink(body);
    const std::string laidOut = ambrel::reindentJson(body);
    check(laidOut.size() <= (ambrel::kReindentGrowth + 1) * body.size() + ambrel::kReindentSlack);
    if (!decoded) {
        return 0;
    }
    check(tokens(laidOut) == tokens(body));
    const auto again = ambrel::decodeUplink(laidOut);
    check(again.ok());
    check(again->App.MoteEui == decoded->App.MoteEui);
    check(again->App.UserData.Payload == decoded->App.UserData.Payload);
    check(again->App.GwRx.size() == decoded->App.GwRx.size());

    // Whatever text a device EUI holds, the downlink that echoes it is valid JSON.
    ambrel::DataDownPayload down;
    down.App.MoteEui = decoded->App.MoteEui + std::string(body.substr(0, 16));
    down.App.UserData = decoded->App.UserData;
    const std::string encoded = ambrel::encodeDownlink(down);
    ambrel::json::Reader reader(encoded);
    reader.skipValue();
    reader.finish();
    check(!reader.failed());
    return 0;
}
