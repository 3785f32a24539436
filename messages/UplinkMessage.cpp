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
        case 0:
            return d.integer(u.Seqno, {"UserData", "seqno", "uint32"});
        case 1:
            return d.integer(u.Port, {"UserData", "port", "uint8"});
        default:
            return decodePayload(d, u.Payload);
        }
    });
}

namespace {

void decodeMoteTx(FieldDecoder& d, MoteTx& m) {
    d.record(kMoteTxKeys, {"AppUp", "motetx", "MoteTx"}, [&](int key) {
        switch (key) {
        case 0:
            return d.real(m.Freq, {"MoteTx", "freq", "float64"});
        case 1:
            return d.text(m.Modu, {"MoteTx", "modu", "string"});
        case 2:
            return d.text(m.Datr, {"MoteTx", "datr", "string"});
        case 3:
            return d.text(m.Codr, {"MoteTx", "codr", "string"});
        default:
            return d.boolean(m.Adr, {"MoteTx", "adr", "bool"});
        }
    });
}

void decodeGwRx(FieldDecoder& d, GwRx& g) {
    d.record(kGwRxKeys, {"AppUp", "gwrx", "GwRx"}, [&](int key) {
        switch (key) {
        case 0:
            return d.text(g.Eui, {"GwRx", "eui", "string"});
        case 1:
            return d.text(g.Time, {"GwRx", "time", "string"});
        case 2:
            return d.boolean(g.TimeFromGateway, {"GwRx", "timefromgateway", "bool"});
        case 3:
            return d.integer(g.Chan, {"GwRx", "chan", "uint8"});
        case 4:
            return d.integer(g.RfCh, {"GwRx", "rfch", "uint8"});
        case 5:
            return d.integer(g.RSSI, {"GwRx", "rssi", "int64"});
        default:
            return d.real(g.LSNR, {"GwRx", "lsnr", "float64"});
        }
    });
}

void decodeGwRxList(FieldDecoder& d, std::vector<GwRx>& list) {
    if (d.reader().peek() == Kind::Array) {
        list.clear();
    }
    d.list(
        {"AppUp", "gwrx", "[]GwRx"}, [&] { list.clear(); },
        [&] { decodeGwRx(d, list.emplace_back()); });
}

void decodeAppUp(FieldDecoder& d, AppUp& app) {
    d.record(kAppUpKeys, {"DataUpPayload", "app", "AppUp"}, [&](int key) {
        switch (key) {
        case 0:
            return d.text(app.MoteEui, {"AppUp", "moteeui", "string"});
        case 1:
            return d.text(app.Dir, {"AppUp", "dir", "string"});
        case 2:
            return decodeUserData(d, app.UserData, {"AppUp", "userdata", "UserData"});
        case 3:
            return decodeMoteTx(d, app.MoteTx);
        default:
            return decodeGwRxList(d, app.GwRx);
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
    a.GwRx.clear();
}

} // namespace

Status decodeUplink(std::string_view body, DataUpPayload& out) {
    reset(out);
    json::Reader reader(body);
    FieldDecoder d(reader);
    d.record(kDataUpKeys, {"value", "", "DataUpPayload"}, [&](int) { decodeAppUp(d, out.App); });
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
