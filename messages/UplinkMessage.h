#pragma once

#include "core/Result.h"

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

// How the device transmitted.
struct MoteTx {
    double Freq = 0;
    std::string Modu;
    std::string Datr;
    std::string Codr;
    bool Adr = false;
};

// How one gateway received the frame.
struct GwRx {
    std::string Eui;
    std::string Time;
    bool TimeFromGateway = false;
    std::uint8_t Chan = 0;
    std::uint8_t RfCh = 0;
    std::int64_t RSSI = 0;
    double LSNR = 0;
};

struct AppUp {
    std::string MoteEui;
    std::string Dir;
    ambrel::UserData UserData;
    ambrel::MoteTx MoteTx;
    std::vector<ambrel::GwRx> GwRx;
};

// The body of an uplink message, published on "/gateway/<gateway>/up".
struct DataUpPayload {
    AppUp App;
};

// Decodes an uplink body, all or nothing: on an error none of the record may be used. The
// error is the first syntax fault, else the first value of the wrong kind or out of range.
Result<DataUpPayload> decodeUplink(std::string_view body);

namespace json {
class FieldDecoder;
struct Field;
} // namespace json
// Reads a UserData record at the decoder's cursor.
void decodeUserData(json::FieldDecoder& d, UserData& u, const json::Field& field);

// The same into a record that is reused from message to message, to keep its storage.
Status decodeUplink(std::string_view body, DataUpPayload& out);

} // namespace ambrel
