/*
 * Turns a downlink record into its JSON body and back. Encoding appends the text piece by piece in
 * a fixed order; decoding walks the nested records with a FieldDecoder and asks for its verdict at
 * the end, so a caller gets either a payload or an error.
 */
#include "messages/DownlinkMessage.h"

#include "json/Base64.h"
#include "json/JsonFields.h"
#include "json/JsonWriter.h"

#include <array>

namespace ambrel {

std::string encodeDownlink(const DataDownPayload& payload) {
    const AppDown& app = payload.App;
    std::string out;
    // Base64 makes 4 characters of 3 bytes, so a 30-byte payload counts as 40. This is only an
    // estimate: the string grows if escapes or padding need more.
    out.reserve(96 + app.MoteEui.size() + app.UserData.Payload.size() * 4 / 3);
    out += R"({"app":{"moteeui":)";
    json::appendString(out, app.MoteEui);
    out += R"(,"token":)";
    out += std::to_string(app.Token);
    out += R"(,"userdata":{)";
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

Result<DataDownPayload> decodeDownlink(std::string_view body) {
    static constexpr std::array<std::string_view, 1> kDataDownKeys{"app"};
    static constexpr std::array<std::string_view, 3> kAppDownKeys{"moteeui", "token", "userdata"};
    DataDownPayload payload;
    json::Reader reader(body);
    json::FieldDecoder d(reader);
    d.record(kDataDownKeys, {"value", "", "DataDownPayload"}, [&](int) {
        d.record(kAppDownKeys, {"DataDownPayload", "app", "AppDown"}, [&](int key) {
            AppDown& app = payload.App;
            switch (key) {
            case json::keyIndex(kAppDownKeys, "moteeui"):
                return d.text(app.MoteEui, {"AppDown", "moteeui", "string"});
            case json::keyIndex(kAppDownKeys, "token"):
                return d.integer(app.Token, {"AppDown", "token", "uint32"});
            case json::keyIndex(kAppDownKeys, "userdata"):
                return decodeUserData(d, app.UserData, {"AppDown", "userdata", "UserData"});
            }
        });
    });
    // The end of the body is dealt with before the outcome is asked for. Fields read before a
    // fault are dropped with the local payload.
    reader.finish();
    if (Status decoded = d.outcome(); !decoded) {
        return decoded.error();
    }
    return payload;
}

} // namespace ambrel
