// Decoding and re-indenting arbitrary bodies must never crash or hang; for every body that
// decodes, the re-indented text must hold the same tokens and decode to the same record. The
// intake's reading in place, into a record that read another body before, agrees with a record
// of its own field by field, and on the fault.
#include "fuzz/Check.h"
#include "json/JsonReader.h"
#include "json/Reindent.h"
#include "messages/DownlinkMessage.h"
#include "messages/UplinkMessage.h"

#include <algorithm>
#include <bit>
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

template <class Text> bool sameGateways(const ambrel::GwRx& a, const ambrel::BasicGwRx<Text>& b) {
    return a.Eui == b.Eui && a.Time == b.Time && a.TimeFromGateway == b.TimeFromGateway &&
           a.Chan == b.Chan && a.RfCh == b.RfCh && a.RSSI == b.RSSI &&
           std::bit_cast<std::uint64_t>(a.LSNR) == std::bit_cast<std::uint64_t>(b.LSNR);
}

bool sameRecord(const ambrel::AppUp& a, const ambrel::BasicAppUp<std::string_view>& b) {
    const ambrel::MoteTx& m = a.MoteTx;
    return a.MoteEui == b.MoteEui && a.Dir == b.Dir && a.UserData.Seqno == b.UserData.Seqno &&
           a.UserData.Port == b.UserData.Port && a.UserData.Payload == b.UserData.Payload &&
           std::bit_cast<std::uint64_t>(m.Freq) == std::bit_cast<std::uint64_t>(b.MoteTx.Freq) &&
           m.Modu == b.MoteTx.Modu && m.Datr == b.MoteTx.Datr && m.Codr == b.MoteTx.Codr &&
           m.Adr == b.MoteTx.Adr &&
           std::equal(a.GwRx.begin(), a.GwRx.end(), b.GwRx.begin(), b.GwRx.end(),
                      [](const auto& x, const auto& y) { return sameGateways(x, y); });
}

void checkInPlace(std::string_view body, const ambrel::Result<ambrel::DataUpPayload>& decoded) {
    ambrel::UplinkView view;
    static_cast<void>(ambrel::decodeUplink(
        R"({"app":{"moteeui":"\u0041","gwrx":[{"eui":"x"},{"time":"\t"},{}]}})", view));
    const ambrel::Status inPlace = ambrel::decodeUplink(body, view);
    check(inPlace.ok() == decoded.ok());
    if (!decoded) {
        check(inPlace.error().message == decoded.error().message);
        return;
    }
    check(sameRecord(decoded->App, view.App));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const auto decoded = ambrel::decodeUplink(body);
    checkInPlace(body, decoded);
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
