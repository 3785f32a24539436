#pragma once

#include "core/Result.h"
#include "messages/UplinkMessage.h"

#include <string_view>

namespace ambrel {

// Network servers' uplink events read into the record the gateways' uplinks fill, so that
// every feature downstream reads one record: the device EUI, counter, port and payload; the
// transmission's frequency (MHz), data rate ("SF7BW125"), coding rate ("4/5") and ADR bit; a
// reception record per gateway. All or nothing, as the gateway format's reader: on an error
// none of the record may be used. A body without a device EUI is an error.

// ChirpStack v4's JSON "up" event: deviceInfo.devEui, fCnt, fPort, data (base64), adr,
// txInfo.frequency (Hz) and txInfo.modulation.lora, rxInfo[] (gatewayId, time, rssi, snr,
// channel, rfChain).
Status decodeChirpStackUplink(std::string_view body, UplinkView& out);

// The Things Stack v3's "up" message: end_device_ids.dev_eui, uplink_message.f_cnt, f_port,
// frm_payload (base64), settings (frequency in Hz as text, data_rate.lora), rx_metadata[]
// (gateway_ids.eui, else gateway_ids.gateway_id; time, rssi, snr, channel_index).
Status decodeThingsStackUplink(std::string_view body, UplinkView& out);

} // namespace ambrel
