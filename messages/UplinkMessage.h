#pragma once

#include "core/Result.h"
#include "json/JsonFields.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ambrel {

// Application data, the same record in uplinks and downlinks. Payload holds raw bytes.
struct UserData {
    std::uint32_t Seqno = 0;
    std::uint8_t Port = 0;
    std::string Payload;
};

// How the device transmitted. `Text` is std::string in a record of its own, std::string_view in
// one read in place (UplinkView).
template <class Text> struct BasicMoteTx {
    double Freq = 0;
    Text Modu;
    Text Datr;
    Text Codr;
    bool Adr = false;
};

// How one gateway received the frame.
template <class Text> struct BasicGwRx {
    Text Eui;
    Text Time;
    bool TimeFromGateway = false;
    std::uint8_t Chan = 0;
    std::uint8_t RfCh = 0;
    std::int64_t RSSI = 0;
    double LSNR = 0;
};

template <class Text> struct BasicAppUp {
    Text MoteEui;
    Text Dir;
    ambrel::UserData UserData;
    BasicMoteTx<Text> MoteTx;
    std::vector<BasicGwRx<Text>> GwRx;
};

using MoteTx = BasicMoteTx<std::string>;
using GwRx = BasicGwRx<std::string>;
using AppUp = BasicAppUp<std::string>;

// The body of an uplink message, published on "/gateway/<gateway>/up".
struct DataUpPayload {
    AppUp App;
};

// An uplink body read in place, for the intake that reads one message after another: its texts
// are views into the body, or, for a text with escapes or non-ASCII bytes, into `texts`. They
// are valid while the body is and until the record is read into again; storage is kept from
// one message to the next.
struct UplinkView {
    BasicAppUp<std::string_view> App;
    json::DecodedTexts texts;
};

// Decodes an uplink body, all or nothing: on an error none of the record may be used. The
// error is the first syntax fault, else the first value of the wrong kind or out of range.
Result<DataUpPayload> decodeUplink(std::string_view body);

// The same in place, into a record reused from message to message.
Status decodeUplink(std::string_view body, UplinkView& out);

// Reads a UserData record at the decoder's cursor.
void decodeUserData(json::FieldDecoder& d, UserData& u, const json::Field& field);

} // namespace ambrel
