#pragma once

#include "core/EuiKey.h"
#include "core/Result.h"
#include "downlink/Downlink.h"
#include "messages/FeedFormat.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace ambrel {

// How a network server names a device for its downlinks: ChirpStack by its application id and
// EUI, The Things Stack by "app@tenant" and the device id. Only the device's uplinks say so.
struct ServerDevice {
    FeedFormat format = FeedFormat::Gateway;
    std::string application;
    std::string device;
};

// The names of the devices heard from a network server, learnt from their uplinks' topics on
// the network thread and looked up when a downlink is sent. Thread-safe.
class DeviceDirectory {
public:
    // The device of an uplink, when its topic is a network server's.
    void learn(const TopicFacts& facts, std::string_view devEui);
    std::optional<ServerDevice> find(std::string_view devEui) const;

private:
    mutable std::mutex m_mutex;
    std::map<std::string, ServerDevice, std::less<>> m_devices; // by lower-case EUI
    EuiKey m_key;                                               // its buffer, under the mutex
};

// A downlink in the server's form: ChirpStack's {"devEui", "confirmed", "fPort", "data"} on
// application/<app>/device/<eui>/command/down; TTS's {"downlinks": [{"f_port", "frm_payload",
// "priority", "confirmed"}]} on v3/<app>/devices/<id>/down/push. The server schedules it: it
// takes no frequency, spreading factor or gateway. Refused, with the reason, when a server
// would refuse it: a port outside 1–223, no bytes, more than 222 bytes.
Result<Downlink> buildServerDownlink(const ServerDevice& device, std::string_view devEui, int port,
                                     std::string_view bytes);

// The send area's downlink for a network server: the form's checks, then the device's names
// from the directory (a device not heard yet cannot be addressed).
Result<Downlink> buildServerDownlink(const DownlinkForm& form, const DeviceDirectory& directory);
// Bytes a codec made, for a network server.
Result<Downlink> buildServerDownlink(const BytesDownlink& down, bool connected,
                                     const DeviceDirectory& directory);

} // namespace ambrel
