#pragma once

#include "messages/UplinkMessage.h"

#include <cstdint>
#include <string>

namespace ambrel {

struct AppDown {
    std::string MoteEui;
    std::uint32_t Token = 0;
    ambrel::UserData UserData;
};

// The body of a downlink message, published on "/gateway/<gateway>/down".
struct DataDownPayload {
    AppDown App;
};

// Compact JSON, keys in record order; "seqno" is left out when it is 0.
std::string encodeDownlink(const DataDownPayload& payload);

// Reads a downlink body with the same acceptance rules as uplinks (for the gateway side).
Result<DataDownPayload> decodeDownlink(std::string_view body);

} // namespace ambrel
