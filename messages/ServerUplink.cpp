/*
 * Reads the uplink events of ChirpStack and The Things Stack into one common record, UplinkView.
 * Both entry points reset the record, walk the JSON key by key, and collect the modulation in a
 * Lora and each gateway's entry in a Reception, because these need converting once their keys are
 * all read. setModulation() and addReception() convert them, and finishRecord() closes the record
 * and returns the outcome. Texts in the record are views that may point into the body or into the
 * record's own texts, so both must stay alive while it is used.
 */
#include "messages/ServerUplink.h"

#include "json/Base64.h"
#include "json/JsonFields.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>

namespace ambrel {
namespace {

using json::DecodedTexts;
using json::Field;
using json::FieldDecoder;
using json::Kind;

// What the servers write the modulation as, before it becomes the record's texts.
struct Lora {
    // Zero stands for "not given": setModulation() then leaves Datr empty.
    std::uint32_t bandwidthHz = 0;
    std::uint32_t spreadingFactor = 0;
    std::string_view codingRate; // "CR_4_5" or "4/5"
};

// A gateway's reception record while it is read: RSSI comes as a real from some servers.
struct Reception {
    // Both names are kept while reading, since they may come in either order; addReception()
    // chooses between them.
    std::string_view gatewayEui;
    std::string_view gatewayId;
    std::string_view time;
    double rssi = 0;
    double snr = 0;
    std::uint32_t channel = 0;
    std::uint32_t rfChain = 0;
};

// Reads a Base64 text into raw bytes. A value of another kind or bad Base64 is noted as a fault in
// the decoder, and the reading goes on, so the caller learns of it from the final outcome.
void bytesField(FieldDecoder& d, std::string& bytes, const Field& f) {
    json::Reader& r = d.reader();
    const std::optional<Kind> kind = r.peek();
    if (!kind) {
        return;
    }
    if (*kind != Kind::String) {
        d.kindFault(*kind, f);
        // The unwanted value must still be consumed, or the reader would not stand at the next
        // member.
        r.skipValue();
        return;
    }
    // The text read may lie in this buffer, so it has to live as long as the view.
    std::string scratch;
    const std::string_view text = r.readText(scratch);
    // Cleared first, so a repeated key replaces the earlier bytes.
    bytes.clear();
    if (const Status decoded = decodeBase64(text, bytes); !decoded) {
        // Drops what was decoded ahead of the bad character, so no half payload stays in the
        // record.
        bytes.clear();
        // Names the place by record and key, as in "… in UplinkEvent.data".
        d.fault(decoded.error().message + " in " + std::string(f.record) + "." +
                std::string(f.key));
    }
}

// A uint64 that protobuf's JSON writes as a text of digits, or as a number.
void integerOrDigits(FieldDecoder& d, std::uint64_t& field, const Field& f) {
    json::Reader& r = d.reader();
    const std::optional<Kind> kind = r.peek();
    if (kind && *kind == Kind::String) {
        std::string scratch;
        const std::string_view text = r.readText(scratch);
        // The text "868100000" gives the same value as the bare number; a text that does not parse
        // leaves the field as it was.
        if (const auto value = json::parseInteger<std::uint64_t>(text)) {
            field = *value;
        } else {
            d.numberFault(text, f);
        }
        return;
    }
    d.integer(field, f);
}

// "SF7BW125" and "4/5", kept in the record's texts.
void setModulation(const Lora& lora, BasicMoteTx<std::string_view>& tx, DecodedTexts& texts) {
    tx.Modu = "LORA";
    // Both values are needed: with one missing, Datr stays empty instead of showing half a rate.
    if (lora.spreadingFactor > 0 && lora.bandwidthHz > 0) {
        // Datr is only a view, so the text is built in a string owned by the record's texts; a
        // local string would be gone on return.
        std::string& datr = texts.next();
        // Hz become kHz: spreading factor 7 at 125000 Hz gives "SF7BW125".
        datr = "SF" + std::to_string(lora.spreadingFactor) + "BW" +
               std::to_string(lora.bandwidthHz / 1000);
        texts.keep();
        tx.Datr = datr;
    }
    std::string_view rate = lora.codingRate;
    // ChirpStack's spelling is rewritten: "CR_4_5" becomes "4/5", and "CR_LI_4_8" loses both
    // prefixes and becomes "4/8".
    if (rate.substr(0, 3) == "CR_") {
        rate.remove_prefix(3);
        if (rate.substr(0, 3) == "LI_") {
            rate.remove_prefix(3);
        }
        std::string& codr = texts.next();
        codr = rate;
        for (char& c : codr) {
            c = c == '_' ? '/' : c;
        }
        texts.keep();
        tx.Codr = codr;
    } else {
        // Already in the form "4/5", or empty when no rate was given; the view is passed on as it
        // is.
        tx.Codr = rate;
    }
}

// A LoRa modulation record; `keys` name its bandwidth, spreading factor and coding rate, in that
// order, as the server spells them.
void loraRecord(FieldDecoder& d, const std::array<std::string_view, 3>& keys, Lora& lora,
                DecodedTexts& texts) {
    // The callback gets a key's position in the array, not its name, so one function serves both
    // servers' spellings. An array in another order would put values into the wrong fields.
    d.record(keys, {"modulation", "lora", "LoRa"}, [&](int key) {
        switch (key) {
        case 0:
            return d.integer(lora.bandwidthHz, {"lora", keys[0], "uint32"});
        case 1:
            return d.integer(lora.spreadingFactor, {"lora", keys[1], "uint32"});
        default:
            return d.text(lora.codingRate, texts, {"lora", keys[2], "string"});
        }
    });
}

// A frequency in Hz, as digits or a number, kept in MHz.
void frequencyField(FieldDecoder& d, double& megahertz, const Field& f) {
    std::uint64_t hertz = 0;
    integerOrDigits(d, hertz, f);
    // 868100000 becomes 868.1.
    megahertz = double(hertz) / 1e6;
}

void addReception(const Reception& r, std::vector<BasicGwRx<std::string_view>>& list,
                  std::size_t& used) {
    // The list still holds the entries of the message read before, and they are filled again from
    // the front; it grows only when they run out. With 3 old entries and 2 new ones, the first two
    // are overwritten and finishRecord() cuts the third.
    if (used == list.size()) {
        list.emplace_back();
    }
    BasicGwRx<std::string_view>& g = list[used++];
    // Wipes the older message's values, including fields not set below.
    g = {};
    // The EUI is preferred; the id stands in when a gateway has none.
    g.Eui = r.gatewayEui.empty() ? r.gatewayId : r.gatewayEui;
    g.Time = r.time;
    g.TimeFromGateway = !r.time.empty();
    // Clamped before narrowing: channel 300 becomes 255, where a bare cast would wrap it to 44.
    g.Chan = static_cast<std::uint8_t>(std::min<std::uint32_t>(r.channel, 255));
    g.RfCh = static_cast<std::uint8_t>(std::min<std::uint32_t>(r.rfChain, 255));
    // llround() has no defined result for infinity or NaN, so those give 0. Halves round away from
    // zero: -97.5 becomes -98.
    g.RSSI = std::isfinite(r.rssi) ? std::llround(r.rssi) : 0;
    g.LSNR = r.snr;
}

// Prepares a record for its next message. GwRx is left alone so its entries can be reused; until
// finishRecord() has run, it may hold views from the earlier message and must not be read.
void resetRecord(UplinkView& out) {
    out.texts.clear();
    auto& app = out.App;
    app.MoteEui = {};
    app.Dir = "up";
    app.UserData.Seqno = 0;
    app.UserData.Port = 0;
    app.UserData.Payload.clear();
    app.MoteTx = {};
}

Status finishRecord(FieldDecoder& d, json::Reader& reader, UplinkView& out, std::size_t used,
                    std::string_view euiKey) {
    // Done ahead of the checks, so a failed message does not leave older receptions in the list
    // either.
    out.App.GwRx.resize(used);
    reader.finish();
    if (Status outcome = d.outcome(); !outcome) {
        return outcome;
    }
    // Checked last, so a malformed body reports its own fault and not a missing EUI.
    if (out.App.MoteEui.empty()) {
        return Error{"没有终端 EUI(" + std::string(euiKey) + ")"};
    }
    return success();
}

// ChirpStack ---------------------------------------------------------------------------------

constexpr std::array<std::string_view, 7> kCsUpKeys{"deviceInfo", "fCnt",   "fPort", "data",
                                                    "adr",        "txInfo", "rxInfo"};
constexpr std::array<std::string_view, 1> kCsDeviceKeys{"devEui"};
constexpr std::array<std::string_view, 2> kCsTxKeys{"frequency", "modulation"};
constexpr std::array<std::string_view, 1> kCsModulationKeys{"lora"};
// In the order loraRecord() expects: bandwidth, spreading factor, coding rate.
constexpr std::array<std::string_view, 3> kCsLoraKeys{"bandwidth", "spreadingFactor", "codeRate"};
constexpr std::array<std::string_view, 7> kCsRxKeys{"gatewayId", "time",    "gwTime", "rssi",
                                                    "snr",       "channel", "rfChain"};

// Stores the frequency at once but only notes the modulation in lora; the caller converts it after
// the whole body is read.
void csTxInfo(FieldDecoder& d, UplinkView& out, Lora& lora) {
    d.record(kCsTxKeys, {"UplinkEvent", "txInfo", "UplinkTxInfo"}, [&](int key) {
        switch (key) {
        case json::keyIndex(kCsTxKeys, "frequency"):
            return frequencyField(d, out.App.MoteTx.Freq, {"txInfo", "frequency", "uint32"});
        case json::keyIndex(kCsTxKeys, "modulation"):
            return d.record(kCsModulationKeys, {"txInfo", "modulation", "Modulation"},
                            [&](int) { loraRecord(d, kCsLoraKeys, lora, out.texts); });
        }
    });
}

void csRxInfo(FieldDecoder& d, Reception& r, DecodedTexts& texts) {
    std::string_view gatewayTime;
    d.record(kCsRxKeys, {"UplinkEvent", "rxInfo", "UplinkRxInfo"}, [&](int key) {
        switch (key) {
        case json::keyIndex(kCsRxKeys, "gatewayId"):
            return d.text(r.gatewayEui, texts, {"rxInfo", "gatewayId", "string"});
        case json::keyIndex(kCsRxKeys, "time"):
            return d.text(r.time, texts, {"rxInfo", "time", "string"});
        case json::keyIndex(kCsRxKeys, "gwTime"):
            return d.text(gatewayTime, texts, {"rxInfo", "gwTime", "string"});
        case json::keyIndex(kCsRxKeys, "rssi"):
            return d.real(r.rssi, {"rxInfo", "rssi", "int32"});
        case json::keyIndex(kCsRxKeys, "snr"):
            return d.real(r.snr, {"rxInfo", "snr", "float"});
        case json::keyIndex(kCsRxKeys, "channel"):
            return d.integer(r.channel, {"rxInfo", "channel", "uint32"});
        case json::keyIndex(kCsRxKeys, "rfChain"):
            return d.integer(r.rfChain, {"rxInfo", "rfChain", "uint32"});
        }
    });
    // Decided after the record is read, so "time" wins over "gwTime" whichever comes first.
    if (r.time.empty()) {
        r.time = gatewayTime;
    }
}

// The Things Stack -------------------------------------------------------------------------

constexpr std::array<std::string_view, 2> kTtsUpKeys{"end_device_ids", "uplink_message"};
constexpr std::array<std::string_view, 1> kTtsIdsKeys{"dev_eui"};
constexpr std::array<std::string_view, 5> kTtsMessageKeys{"f_port", "f_cnt", "frm_payload",
                                                          "settings", "rx_metadata"};
constexpr std::array<std::string_view, 3> kTtsSettingsKeys{"data_rate", "coding_rate", "frequency"};
constexpr std::array<std::string_view, 1> kTtsDataRateKeys{"lora"};
// The same order as kCsLoraKeys, for the same reason.
constexpr std::array<std::string_view, 3> kTtsLoraKeys{"bandwidth", "spreading_factor",
                                                       "coding_rate"};
constexpr std::array<std::string_view, 6> kTtsRxKeys{"gateway_ids",   "time",        "rssi", "snr",
                                                     "channel_index", "channel_rssi"};
constexpr std::array<std::string_view, 2> kTtsGatewayKeys{"gateway_id", "eui"};

void ttsSettings(FieldDecoder& d, UplinkView& out, Lora& lora) {
    d.record(kTtsSettingsKeys, {"uplink_message", "settings", "TxSettings"}, [&](int key) {
        switch (key) {
        case json::keyIndex(kTtsSettingsKeys, "data_rate"):
            return d.record(kTtsDataRateKeys, {"settings", "data_rate", "DataRate"},
                            [&](int) { loraRecord(d, kTtsLoraKeys, lora, out.texts); });
        case json::keyIndex(kTtsSettingsKeys, "coding_rate"):
            // The coding rate can appear here and inside the lora record, and the inner one wins
            // in either order: read first, it makes this one be skipped; read later, it overwrites
            // this one.
            if (lora.codingRate.empty()) {
                return d.text(lora.codingRate, out.texts, {"settings", "coding_rate", "string"});
            }
            return d.reader().skipValue();
        case json::keyIndex(kTtsSettingsKeys, "frequency"):
            return frequencyField(d, out.App.MoteTx.Freq, {"settings", "frequency", "uint64"});
        }
    });
}

void ttsReception(FieldDecoder& d, Reception& r, DecodedTexts& texts) {
    // A flag, because a value of 0 could not be told from a missing key.
    bool hasRssi = false;
    double channelRssi = 0;
    d.record(kTtsRxKeys, {"uplink_message", "rx_metadata", "RxMetadata"}, [&](int key) {
        switch (key) {
        case json::keyIndex(kTtsRxKeys, "gateway_ids"):
            return d.record(
                kTtsGatewayKeys, {"rx_metadata", "gateway_ids", "GatewayIdentifiers"}, [&](int id) {
                    if (id == json::keyIndex(kTtsGatewayKeys, "eui")) {
                        d.text(r.gatewayEui, texts, {"gateway_ids", "eui", "string"});
                    } else {
                        d.text(r.gatewayId, texts, {"gateway_ids", "gateway_id", "string"});
                    }
                });
        case json::keyIndex(kTtsRxKeys, "time"):
            return d.text(r.time, texts, {"rx_metadata", "time", "string"});
        case json::keyIndex(kTtsRxKeys, "rssi"):
            hasRssi = true;
            return d.real(r.rssi, {"rx_metadata", "rssi", "float"});
        case json::keyIndex(kTtsRxKeys, "channel_rssi"):
            return d.real(channelRssi, {"rx_metadata", "channel_rssi", "float"});
        case json::keyIndex(kTtsRxKeys, "snr"):
            return d.real(r.snr, {"rx_metadata", "snr", "float"});
        case json::keyIndex(kTtsRxKeys, "channel_index"):
            return d.integer(r.channel, {"rx_metadata", "channel_index", "uint32"});
        }
    });
    // "channel_rssi" counts only when there was no "rssi"; with neither, the value is 0.
    if (!hasRssi) {
        r.rssi = channelRssi;
    }
}

} // namespace

// On failure the record may be partly filled, so it is only to be used when the Status is good.
Status decodeChirpStackUplink(std::string_view body, UplinkView& out) {
    resetRecord(out);
    json::Reader reader(body);
    FieldDecoder d(reader);
    Lora lora;
    std::size_t used = 0;
    auto& app = out.App;
    d.record(kCsUpKeys, {"value", "", "UplinkEvent"}, [&](int key) {
        switch (key) {
        case json::keyIndex(kCsUpKeys, "deviceInfo"):
            return d.record(kCsDeviceKeys, {"UplinkEvent", "deviceInfo", "DeviceInfo"}, [&](int) {
                d.text(app.MoteEui, out.texts, {"deviceInfo", "devEui", "string"});
            });
        case json::keyIndex(kCsUpKeys, "fCnt"):
            return d.integer(app.UserData.Seqno, {"UplinkEvent", "fCnt", "uint32"});
        case json::keyIndex(kCsUpKeys, "fPort"):
            return d.integer(app.UserData.Port, {"UplinkEvent", "fPort", "uint8"});
        case json::keyIndex(kCsUpKeys, "data"):
            return bytesField(d, app.UserData.Payload, {"UplinkEvent", "data", "bytes"});
        case json::keyIndex(kCsUpKeys, "adr"):
            return d.boolean(app.MoteTx.Adr, {"UplinkEvent", "adr", "bool"});
        case json::keyIndex(kCsUpKeys, "txInfo"):
            return csTxInfo(d, out, lora);
        case json::keyIndex(kCsUpKeys, "rxInfo"):
            // A repeated "rxInfo" starts over, replacing the earlier list instead of adding to it.
            used = 0;
            return d.list(
                {"UplinkEvent", "rxInfo", "[]UplinkRxInfo"}, [&] { used = 0; },
                [&] {
                    // Fresh for each entry, so a key missing here does not inherit the previous
                    // gateway's value.
                    Reception r;
                    csRxInfo(d, r, out.texts);
                    addReception(r, app.GwRx, used);
                });
        }
    });
    // Has to wait until the whole body is read, as the keys may come in any order.
    setModulation(lora, app.MoteTx, out.texts);
    return finishRecord(d, reader, out, used, "deviceInfo.devEui");
}

// Follows the same steps as decodeChirpStackUplink(), with the values one level deeper, under
// "uplink_message". The same rule holds: use the record only on success.
Status decodeThingsStackUplink(std::string_view body, UplinkView& out) {
    resetRecord(out);
    json::Reader reader(body);
    FieldDecoder d(reader);
    Lora lora;
    std::size_t used = 0;
    auto& app = out.App;
    d.record(kTtsUpKeys, {"value", "", "ApplicationUp"}, [&](int key) {
        if (key == json::keyIndex(kTtsUpKeys, "end_device_ids")) {
            return d.record(
                kTtsIdsKeys, {"ApplicationUp", "end_device_ids", "EndDeviceIds"}, [&](int) {
                    d.text(app.MoteEui, out.texts, {"end_device_ids", "dev_eui", "string"});
                });
        }
        // Only "uplink_message" is left here, the other of the two keys.
        d.record(
            kTtsMessageKeys, {"ApplicationUp", "uplink_message", "ApplicationUplink"},
            [&](int member) {
                switch (member) {
                case json::keyIndex(kTtsMessageKeys, "f_port"):
                    return d.integer(app.UserData.Port, {"uplink_message", "f_port", "uint8"});
                case json::keyIndex(kTtsMessageKeys, "f_cnt"):
                    return d.integer(app.UserData.Seqno, {"uplink_message", "f_cnt", "uint32"});
                case json::keyIndex(kTtsMessageKeys, "frm_payload"):
                    return bytesField(d, app.UserData.Payload,
                                      {"uplink_message", "frm_payload", "bytes"});
                case json::keyIndex(kTtsMessageKeys, "settings"):
                    return ttsSettings(d, out, lora);
                case json::keyIndex(kTtsMessageKeys, "rx_metadata"):
                    // As with "rxInfo", the last list given is the one that counts.
                    used = 0;
                    return d.list(
                        {"uplink_message", "rx_metadata", "[]RxMetadata"}, [&] { used = 0; },
                        [&] {
                            Reception r;
                            ttsReception(d, r, out.texts);
                            addReception(r, app.GwRx, used);
                        });
                }
            });
    });
    setModulation(lora, app.MoteTx, out.texts);
    return finishRecord(d, reader, out, used, "end_device_ids.dev_eui");
}

} // namespace ambrel
