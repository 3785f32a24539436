/*
 * Composes downlinks for a network server, which addresses a device by names learnt from its
 * uplinks. Uplink topics fill the directory through learn(); a send from the form or from a codec
 * looks the device up there, and both end in the one function that checks port and size and writes
 * topic and JSON. The directory is guarded by one mutex, and a lookup hands out a copy, so a send
 * works on names that later uplinks cannot change.
 */
#include "downlink/ServerDownlink.h"

#include "core/EuiKey.h"
#include "core/Hex.h"
#include "json/Base64.h"
#include "json/JsonWriter.h"

#include <algorithm>
#include <cmath>

namespace ambrel {
namespace {

constexpr std::size_t kMaxServerPayload = 222; // the most any LoRaWAN data rate carries down

// The pointer in the result refers into `found`, which the caller must keep alive as long as it
// uses the device.
Result<const ServerDevice*> deviceFor(const DeviceDirectory& directory, std::string_view devEui,
                                      std::optional<ServerDevice>& found) {
    found = directory.find(devEui);
    if (!found) {
        return Error{"终端 " + std::string(devEui) +
                     " 还没有上行:不知道它在服务器上的应用和设备 ID,收到它的上行后才能发送下行"};
    }
    return &*found;
}

} // namespace

void DeviceDirectory::learn(const TopicFacts& facts, std::string_view devEui) {
    if (facts.format == FeedFormat::Gateway || facts.application.empty() || devEui.empty()) {
        return;
    }
    // Taken before the key is made, because m_key's buffer is shared between calls.
    const std::lock_guard lock(m_mutex);
    const std::string_view key = m_key.of(devEui);
    const auto known = m_devices.find(key);
    if (known != m_devices.end() && known->second.format == facts.format &&
        known->second.application == facts.application && known->second.device == facts.device) {
        return; // the common case: a device heard before, under the same names
    }
    // Replaces the old names when a device turns up under another application or id. The map gets
    // its own copy of the key, since `key` is only a view.
    m_devices.insert_or_assign(
        std::string(key),
        ServerDevice{facts.format, std::string(facts.application), std::string(facts.device)});
}

std::optional<ServerDevice> DeviceDirectory::find(std::string_view devEui) const {
    // A key of its own, so that the shared buffer stays untouched and the lock covers only the
    // lookup and the copy.
    EuiKey key;
    const std::string_view lower = key.of(devEui);
    const std::lock_guard lock(m_mutex);
    const auto found = m_devices.find(lower);
    if (found == m_devices.end()) {
        return std::nullopt;
    }
    return found->second;
}

Result<Downlink> buildServerDownlink(const ServerDevice& device, std::string_view devEui, int port,
                                     std::string_view bytes) {
    if (port < 1 || port > 223) {
        return Error{"端口 " + std::to_string(port) + " 不在 1–223 之内,服务器不会发送"};
    }
    if (bytes.empty()) {
        return Error{"下行负载为 0 字节"};
    }
    if (bytes.size() > kMaxServerPayload) {
        return Error{"负载 " + std::to_string(bytes.size()) + " 字节,超过下行最多可带的 " +
                     std::to_string(kMaxServerPayload) + " 字节"};
    }
    Downlink down;
    down.payloadBytes = bytes.size();
    const std::string data = encodeBase64(bytes);
    if (device.format == FeedFormat::ChirpStack) {
        down.topic =
            "application/" + device.application + "/device/" + device.device + "/command/down";
        down.body = "{\"devEui\":";
        json::appendString(down.body, devEui);
        down.body += ",\"confirmed\":false,\"fPort\":" + std::to_string(port) + ",\"data\":";
        json::appendString(down.body, data);
        down.body += "}";
        return down;
    }
    // Any format but ChirpStack ends here; learn() never stores Gateway, so a device from the
    // directory does not bring it.
    down.topic = "v3/" + device.application + "/devices/" + device.device + "/down/push";
    down.body = "{\"downlinks\":[{\"f_port\":" + std::to_string(port) + ",\"frm_payload\":";
    json::appendString(down.body, data);
    down.body += ",\"priority\":\"NORMAL\",\"confirmed\":false}]}";
    return down;
}

Result<Downlink> buildServerDownlink(const DownlinkForm& form, const DeviceDirectory& directory) {
    if (!form.connected) {
        return Error{"请先连接服务器"};
    }
    if (form.devEUI.empty() || form.msg.empty() || !(form.fPort > 0)) {
        return Error{"终端EUI,消息不能为空,端口需大于0"};
    }
    std::string bytes = form.msg;
    if (!form.ascii) {
        auto decoded = decodeHex(form.msg);
        if (!decoded) {
            return Error{"hex数据格式错误:" + decoded.error().message};
        }
        bytes = std::move(decoded).value();
    }
    std::optional<ServerDevice> found;
    const auto device = deviceFor(directory, form.devEUI, found);
    if (!device) {
        return device.error();
    }
    const double port = std::trunc(form.fPort);
    // A huge double would not fit an int, so anything above 255 becomes 256, which the range check
    // refuses. 224 to 255 are refused there under their own number, and 0.5 arrives as 0 and is
    // refused as well.
    return buildServerDownlink(**device, form.devEUI, port > 255 ? 256 : static_cast<int>(port),
                               bytes);
}

Result<Downlink> buildServerDownlink(const BytesDownlink& down, bool connected,
                                     const DeviceDirectory& directory) {
    if (!connected) {
        return Error{"请先连接服务器"};
    }
    if (down.port == 0) {
        return Error{"编码器没有给出端口(fPort)"};
    }
    std::optional<ServerDevice> found;
    const auto device = deviceFor(directory, down.devEui, found);
    if (!device) {
        return device.error();
    }
    // Empty and oversized bytes are refused in here, so an unknown device is reported before them.
    return buildServerDownlink(**device, down.devEui, down.port, down.bytes);
}

} // namespace ambrel
