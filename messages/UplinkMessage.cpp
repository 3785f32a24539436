/*
 * Reads a JSON uplink body into a record, either one that owns its texts or one whose texts are
 * views into the body. Both public decodeUplink overloads end in decodeDataUp, which resets the
 * record, walks the nested objects through a FieldDecoder and takes the outcome last. The Text
 * parameter of the templates picks copying or viewing, so one set of functions serves both. Faults
 * are gathered in the decoder instead of being returned by the steps, so a record may be partly
 * filled when an error comes back.
 */
#include "messages/UplinkMessage.h"

#include "json/Base64.h"
#include "json/JsonFields.h"

#include <array>

namespace ambrel {
namespace {

using json::Field;
using json::FieldDecoder;
using json::Kind;

// The position of a key in its table is what the switches below compare: keyIndex works it out at
// compile time from the same table, so keys may be reordered but a switch must name its own table.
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
        // A failed decode may have left bytes behind, so they are dropped before the fault is
        // noted.
        if (const Status decoded = decodeBase64(text, bytes); !decoded) {
            bytes.clear();
            d.fault(decoded.error().message + " in UserData.payload");
        }
        return;
    }
    if (kind == Kind::Array) {
        bytes.clear();
    }
    // Kinds other than a text end up here too, so the list call deals with a value that is no
    // array.
    d.list(
        field, [&] { bytes.clear(); },
        [&] {
            std::uint8_t byte = 0;
            d.integer(byte, {"UserData", "payload", "uint8"});
            // The cast keeps the eight bits: 200 is stored as the byte 0xC8, whatever the sign of
            // char.
            bytes.push_back(static_cast<char>(byte));
        });
}

} // namespace

// The caller passes the field, so a fault names the place where the record stood. Nothing is
// cleared here: a key absent from the input leaves the old value in u.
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

using json::DecodedTexts;

// A text field: copied into a record of its own, a view in a record read in place.
void text(FieldDecoder& d, std::string& field, DecodedTexts&, const Field& f) {
    d.text(field, f);
}
void text(FieldDecoder& d, std::string_view& field, DecodedTexts& texts, const Field& f) {
    d.text(field, texts, f);
}

// The calls to text resolve by the type of the field, std::string or std::string_view, so no test
// is needed at run time.
template <class Text>
void decodeMoteTx(FieldDecoder& d, BasicMoteTx<Text>& m, DecodedTexts& texts) {
    d.record(kMoteTxKeys, {"AppUp", "motetx", "MoteTx"}, [&](int key) {
        switch (key) {
        case json::keyIndex(kMoteTxKeys, "freq"):
            return d.real(m.Freq, {"MoteTx", "freq", "float64"});
        case json::keyIndex(kMoteTxKeys, "modu"):
            return text(d, m.Modu, texts, {"MoteTx", "modu", "string"});
        case json::keyIndex(kMoteTxKeys, "datr"):
            return text(d, m.Datr, texts, {"MoteTx", "datr", "string"});
        case json::keyIndex(kMoteTxKeys, "codr"):
            return text(d, m.Codr, texts, {"MoteTx", "codr", "string"});
        case json::keyIndex(kMoteTxKeys, "adr"):
            return d.boolean(m.Adr, {"MoteTx", "adr", "bool"});
        }
    });
}

template <class Text> void decodeGwRx(FieldDecoder& d, BasicGwRx<Text>& g, DecodedTexts& texts) {
    d.record(kGwRxKeys, {"AppUp", "gwrx", "GwRx"}, [&](int key) {
        switch (key) {
        case json::keyIndex(kGwRxKeys, "eui"):
            return text(d, g.Eui, texts, {"GwRx", "eui", "string"});
        case json::keyIndex(kGwRxKeys, "time"):
            return text(d, g.Time, texts, {"GwRx", "time", "string"});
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

// The record at `at`, made afresh. Records read in place before are overwritten, not freed.
template <class Text>
BasicGwRx<Text>& freshRecord(std::vector<BasicGwRx<Text>>& list, std::size_t at) {
    // The index may be at most the list's size, which holds because it rises by one per record.
    // Growing can move the records, so the reference is good until the next call.
    if (at == list.size()) {
        return list.emplace_back();
    }
    // Without this, a key missing from the new message would show the value of an earlier one.
    list[at] = {};
    return list[at];
}

// Decodes into the first `used` records of `list`; a repeated key replaces the list before.
template <class Text>
void decodeGwRxList(FieldDecoder& d, std::vector<BasicGwRx<Text>>& list, std::size_t& used,
                    DecodedTexts& texts) {
    // The list itself is not cleared: after a message with 3 gateways, one with 2 overwrites two
    // records and leaves used at 2.
    used = 0;
    d.list(
        {"AppUp", "gwrx", "[]GwRx"}, [&] { used = 0; },
        [&] { decodeGwRx(d, freshRecord(list, used++), texts); });
}

template <class Text>
void decodeAppUp(FieldDecoder& d, BasicAppUp<Text>& app, std::size_t& gateways,
                 DecodedTexts& texts) {
    d.record(kAppUpKeys, {"DataUpPayload", "app", "AppUp"}, [&](int key) {
        switch (key) {
        case json::keyIndex(kAppUpKeys, "moteeui"):
            return text(d, app.MoteEui, texts, {"AppUp", "moteeui", "string"});
        case json::keyIndex(kAppUpKeys, "dir"):
            return text(d, app.Dir, texts, {"AppUp", "dir", "string"});
        case json::keyIndex(kAppUpKeys, "userdata"):
            return decodeUserData(d, app.UserData, {"AppUp", "userdata", "UserData"});
        case json::keyIndex(kAppUpKeys, "motetx"):
            return decodeMoteTx(d, app.MoteTx, texts);
        case json::keyIndex(kAppUpKeys, "gwrx"):
            return decodeGwRxList(d, app.GwRx, gateways, texts);
        }
    });
}

// Every field as a new record has it; the payload's bytes and the gateway records keep their
// storage.
template <class Text> void reset(BasicAppUp<Text>& a) {
    // GwRx is not touched: freshRecord wipes the records that are used again, and decodeDataUp
    // cuts off the rest.
    a.MoteEui = {};
    a.Dir = {};
    a.UserData.Seqno = 0;
    a.UserData.Port = 0;
    a.UserData.Payload.clear();
    a.MoteTx = {};
}

template <class Text>
Status decodeDataUp(std::string_view body, BasicAppUp<Text>& app, DecodedTexts& texts) {
    reset(app);
    json::Reader reader(body);
    FieldDecoder d(reader);
    std::size_t gateways = 0; // a repeated "app" keeps the gateway records of the one before
    d.record(kDataUpKeys, {"value", "", "DataUpPayload"},
             [&](int) { decodeAppUp(d, app, gateways, texts); });
    // Drops the records left over from an earlier message. It also runs after a fault, and outcome
    // is read after finish so that a fault found there can still be reported.
    app.GwRx.resize(gateways);
    reader.finish();
    return d.outcome();
}

} // namespace

Status decodeUplink(std::string_view body, UplinkView& out) {
    // Views from the last message may point into these texts; decodeDataUp resets them before the
    // record is filled again.
    out.texts.clear();
    return decodeDataUp(body, out.App, out.texts);
}

Result<DataUpPayload> decodeUplink(std::string_view body) {
    DataUpPayload payload;
    DecodedTexts unused; // a record of its own copies its texts
    // On an error the half-filled payload is discarded and the caller gets the error alone.
    if (Status decoded = decodeDataUp(body, payload.App, unused); !decoded) {
        return decoded.error();
    }
    return payload;
}

} // namespace ambrel
