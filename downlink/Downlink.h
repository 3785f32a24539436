#pragma once

#include "core/Result.h"

#include <cstdint>
#include <random>
#include <string>

namespace ambrel {

// What the send area holds when a downlink is sent.
struct DownlinkForm {
    bool connected = false;
    std::string devEUI;
    std::string msg; // line breaks as CR LF
    double fPort = 0;
    bool ascii = true; // text; otherwise hex digits
    double freq = 0;
    int sf = 0; // position in SF12 ... SF7
    std::string gwEUI;
};

struct Downlink {
    std::string topic;
    std::string body;
    std::size_t payloadBytes = 0; // of the application payload
};

// The fallback token generator. It is never seeded, so its values repeat from run to run.
using TokenGenerator = std::mt19937;

// The token of a frequency and spreading factor: trunc(1000 * freq) and the factor's position
// written one after the other, read as a signed 64-bit number, its low 32 bits; a random value
// when that text is not such a number.
std::uint32_t downlinkToken(double freq, int sf, TokenGenerator& random);

// The most application payload bytes a downlink can carry at a spreading factor (7 to 12), as
// the EU868 data rates allow: 51 at SF12 to SF10, 115 at SF9, 222 at SF8 and SF7.
std::size_t maxDownlinkPayload(int sf);

// Bytes a codec composed, to send as they are: as the form sends hex, on the frequency and
// spreading factor (7 to 12) given.
struct BytesDownlink {
    std::string devEui;
    std::string gatewayEui;
    std::string bytes;
    int port = 0;
    double frequency = 0; // MHz
    int spreadingFactor = 7;
};

// What a network server would refuse of bytes a codec made, before anything is sent: no bytes,
// no port or one outside 1–223, more bytes than the spreading factor can carry.
Status checkBytesDownlink(const BytesDownlink& down);

// checkBytesDownlink(), then the same checks and record as buildDownlink(): the one step from
// encoded bytes to the message, for the composer and a plan's downlinks alike.
Result<Downlink> buildBytesDownlink(const BytesDownlink& down, bool connected,
                                    TokenGenerator& random);

// Checks the form and builds the downlink, or gives the message to show: the connection, the
// required fields, a port of 1 to 255, and the hex digits in hex mode.
Result<Downlink> buildDownlink(const DownlinkForm& form, TokenGenerator& random);

} // namespace ambrel
