#include "messages/UplinkMessage.h"

#include "json/Base64.h"
#include "json/JsonFields.h"

#include <array>

namespace ambrel {
namespace {

using json::Field;
using json::FieldDecoder;
using json::Kind;

constexpr std::array<std::string_view, 1> kDataUpKeys{"app"};
constexpr std::array<std::string_view, 5> kAppUpKeys{"moteeui", "dir", "userdata", "motetx",
                                                     "gwrx"};
constexpr std::array<std::string_view, 3> kUserDataKeys{"seqno", "port", "payload"};
constexpr std::array<std::string_view, 5> kMoteTxKeys{"freq", "modu", "datr", "codr", "adr"};
constexpr std::array<std::string_view, 7> kGwRxKeys{
    "eui", "time", "timefromgateway", "chan", "rfch", "rssi", "lsnr"};

// The payload: a base64 text, or an array of byte values.
void decodePayload(FieldDecoder& d, std::string& bytes) {
    const Field field{"UserData", "payload", "[]byte"};
    json::Reader& r = d.reader();
    const auto kind = r.peek();
    if (kind == Kind::String) {
        std::string scratch;
        const std::string_view text = r.readText(scratch);
        bytes.clear();
        if (const Status decoded = decodeBase64(text, bytes); !decoded) {
            bytes.clear();
            d.fault(decoded.error().message + " in UserData.payload");
        }
        return;
    }
    if (kind == Kind::Array) {
        bytes.clear();
    }
    d.list(
        field, [&] { bytes.clear(); },
        [&] {
            std::uint8_t byte = 0;
            d.integer(byte, {"UserData", "payload", "uint8"});
            bytes.push_back(static_cast<char>(byte));
        });
}

} // namespace

void decodeUserData(FieldDecoder& d, UserData& u, const Field& field) {
    d.record(kUserDataKeys, field, [&](int key) {
        switch (key) {
        case json::keyIndex(kUserDataKeys, "seqno"):
            return d.integer(u.Seqno, {"UserData", "seqno", "uint32"});
        case json::keyIndex(kUserDataKeys, "port"):
            return d.integer(u.Port, {"UserData", "port", "uint8"});
        case json::keyIndex(kUserDataKeys, "payload"):
            return decodePayload(d, u.Payload);
        }
    });
}

namespace {

void decodeMoteTx(FieldDecoder& d, MoteTx& m) {
    d.record(kMoteTxKeys, {"AppUp", "motetx", "MoteTx"}, [&](int key) {
        switch (key) {
        case json::keyIndex(kMoteTxKeys, "freq"):
            return d.real(m.Freq, {"MoteTx", "freq", "float64"});
        case json::keyIndex(kMoteTxKeys, "modu"):
            return d.text(m.Modu, {"MoteTx", "modu", "string"});
        case json::keyIndex(kMoteTxKeys, "datr"):
            return d.text(m.Datr, {"MoteTx", "datr", "string"});
        case json::keyIndex(kMoteTxKeys, "codr"):
            return d.text(m.Codr, {"MoteTx", "codr", "string"});
        case json::keyIndex(kMoteTxKeys, "adr"):
            return d.boolean(m.Adr, {"MoteTx", "adr", "bool"});
        }
    });
}

void decodeGwRx(FieldDecoder& d, GwRx& g) {
    d.record(kGwRxKeys, {"AppUp", "gwrx", "GwRx"}, [&](int key) {
        switch (key) {
        case json::keyIndex(kGwRxKeys, "eui"):
            return d.text(g.Eui, {"GwRx", "eui", "string"});
        case json::keyIndex(kGwRxKeys, "time"):
            return d.text(g.Time, {"GwRx", "time", "string"});
        case json::keyIndex(kGwRxKeys, "timefromgateway"):
            return d.boolean(g.TimeFromGateway, {"GwRx", "timefromgateway", "bool"});
        case json::keyIndex(kGwRxKeys, "chan"):
            return d.integer(g.Chan, {"GwRx", "chan", "uint8"});
        case json::keyIndex(kGwRxKeys, "rfch"):
            return d.integer(g.RfCh, {"GwRx", "rfch", "uint8"});
        case json::keyIndex(kGwRxKeys, "rssi"):
            return d.integer(g.RSSI, {"GwRx", "rssi", "int64"});
        case json::keyIndex(kGwRxKeys, "lsnr"):
            return d.real(g.LSNR, {"GwRx", "lsnr", "float64"});
        }
    });
}

// The record at `at`, made afresh. Records of the message before are overwritten, not freed:
// their texts (EUIs and times too long to fit in a string itself) keep their storage.
GwRx& freshRecord(std::vector<GwRx>& list, std::size_t at) {
    if (at == list.size()) {
        return list.emplace_back();
    }
    GwRx fresh; // every field as a new record has it, but the texts in the old storage
    fresh.Eui.swap(list[at].Eui);
    fresh.Time.swap(list[at].Time);
    fresh.Eui.clear();
    fresh.Time.clear();
    list[at] = std::move(fresh);
    return list[at];
}

// Decodes into the first `used` records of `list`; a repeated key replaces the list before.
void decodeGwRxList(FieldDecoder& d, std::vector<GwRx>& list, std::size_t& used) {
    used = 0;
    d.list(
        {"AppUp", "gwrx", "[]GwRx"}, [&] { used = 0; },
        [&] { decodeGwRx(d, freshRecord(list, used++)); });
}

void decodeAppUp(FieldDecoder& d, AppUp& app, std::size_t& gateways) {
    d.record(kAppUpKeys, {"DataUpPayload", "app", "AppUp"}, [&](int key) {
        switch (key) {
        case json::keyIndex(kAppUpKeys, "moteeui"):
            return d.text(app.MoteEui, {"AppUp", "moteeui", "string"});
        case json::keyIndex(kAppUpKeys, "dir"):
            return d.text(app.Dir, {"AppUp", "dir", "string"});
        case json::keyIndex(kAppUpKeys, "userdata"):
            return decodeUserData(d, app.UserData, {"AppUp", "userdata", "UserData"});
        case json::keyIndex(kAppUpKeys, "motetx"):
            return decodeMoteTx(d, app.MoteTx);
        case json::keyIndex(kAppUpKeys, "gwrx"):
            return decodeGwRxList(d, app.GwRx, gateways);
        }
    });
}

void reset(DataUpPayload& p) {
    AppUp& a = p.App;
    a.MoteEui.clear();
    a.Dir.clear();
    a.UserData.Seqno = 0;
    a.UserData.Port = 0;
    a.UserData.Payload.clear();
    a.MoteTx.Freq = 0;
    a.MoteTx.Modu.clear();
    a.MoteTx.Datr.clear();
    a.MoteTx.Codr.clear();
    a.MoteTx.Adr = false;
}

} // namespace

Status decodeUplink(std::string_view body, DataUpPayload& out) {
    reset(out);
    json::Reader reader(body);
    FieldDecoder d(reader);
    std::size_t gateways = 0;
    d.record(kDataUpKeys, {"value", "", "DataUpPayload"},
             [&](int) { decodeAppUp(d, out.App, gateways); });
    out.App.GwRx.resize(gateways);
    reader.finish();
    return d.outcome();
}

Result<DataUpPayload> decodeUplink(std::string_view body) {
    DataUpPayload payload;
    if (Status decoded = decodeUplink(body, payload); !decoded) {
        return decoded.error();
    }
    return payload;
}

} // namespace ambrel
