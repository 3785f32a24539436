/*
 * Writes a downlink as JSON text directly into one string, in a fixed member order, with the
 * payload in Base64.
 */
#include "broker/DownlinkMessage.h"

#include "broker/Base64.h"
#include "broker/JsonWriter.h"

namespace ambrel {

std::string encodeDownlink(const DataDownPayload& payload) {
    const AppDown& app = payload.App;
    std::string out;
    // Base64 makes 4 characters of 3 bytes: a 16-digit EUI and 12 payload bytes reserve 96 + 16 +
    // 16 = 128.
    out.reserve(96 + app.MoteEui.size() + app.UserData.Payload.size() * 4 / 3);
    out += R"({"app":{"moteeui":)";
    json::appendString(out, app.MoteEui);
    out += R"(,"token":)";
    out += std::to_string(app.Token);
    out += R"(,"userdata":{)";
    // A sequence number of 0 means none, and the member is left out.
    if (app.UserData.Seqno != 0) {
        out += R"("seqno":)";
        out += std::to_string(app.UserData.Seqno);
        out += ',';
    }
    out += R"("port":)";
    out += std::to_string(app.UserData.Port);
    out += R"(,"payload":")";
    appendBase64(out, app.UserData.Payload);
    out += R"("}}})";
    return out;
}

} // namespace ambrel
