/*
 * Turns a send request into the topic and body of a gateway downlink, or into the message that
 * says why it was refused. Bytes from a codec pass stricter checks first, are rewritten as a
 * hex-mode form, and then take the same path as the send area's form. The token is worked out only
 * once the checks have passed. The random generator belongs to the caller and advances only when
 * frequency and position give no number.
 */
#include "downlink/Downlink.h"

#include "core/Hex.h"
#include "messages/DownlinkMessage.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace ambrel {

std::uint32_t downlinkToken(double freq, int sf, TokenGenerator& random) {
    const double scaled = std::trunc(1000.0 * freq);
    // Beyond the 64-bit range the digits cannot form a 64-bit number either.
    if (std::isfinite(scaled) && scaled >= -9.2e18 && scaled <= 9.2e18) {
        const std::string text =
            std::to_string(static_cast<std::int64_t>(scaled)) + std::to_string(sf);
        std::int64_t value = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        // The whole text must be read: 868.5 with position 5 gives "8685005" and so the token
        // 8685005. A negative position leaves a '-' in the middle and a number past 64 bits is an
        // error; both end in the random value.
        if (ec == std::errc{} && end == text.data() + text.size()) {
            return static_cast<std::uint32_t>(static_cast<std::uint64_t>(value));
        }
    }
    return static_cast<std::uint32_t>(random());
}

std::size_t maxDownlinkPayload(int sf) {
    return sf >= 10 ? 51 : sf == 9 ? 115 : 222;
}

Result<Downlink> buildDownlink(const DownlinkForm& form, TokenGenerator& random) {
    if (!form.connected) {
        return Error{"请先连接服务器"};
    }
    // A negated comparison, so that a NaN port is refused too.
    if (form.devEUI.empty() || form.msg.empty() || !(form.fPort > 0)) {
        return Error{"终端EUI,消息不能为空,端口需大于0"};
    }
    // Port 0 carries MAC commands: a larger port is refused rather than wrapped around.
    const double port = std::trunc(form.fPort);
    // 0.5 passes the check above but truncates to 0 and stops here; 255.9 becomes 255 and goes
    // through. The range also keeps the later cast to one byte exact.
    if (port < 1 || port > 255) {
        return Error{"终端端口需在1到255之间"};
    }
    DataDownPayload down;
    if (form.ascii) {
        down.App.UserData.Payload = form.msg;
    } else {
        auto bytes = decodeHex(form.msg);
        if (!bytes) {
            return Error{"hex数据格式错误:" + bytes.error().message};
        }
        down.App.UserData.Payload = std::move(bytes).value();
    }
    down.App.MoteEui = form.devEUI;
    down.App.Token = downlinkToken(form.freq, form.sf, random);
    down.App.UserData.Port = static_cast<std::uint8_t>(port);
    return Downlink{"/gateway/" + form.gwEUI + "/down", encodeDownlink(down),
                    down.App.UserData.Payload.size()};
}

Status checkBytesDownlink(const BytesDownlink& down) {
    if (down.bytes.empty()) {
        return Error{"编码结果为 0 字节"};
    }
    if (down.port == 0) {
        return Error{"编码器没有给出端口(fPort)"};
    }
    if (down.port < 1 || down.port > 223) {
        return Error{"端口 " + std::to_string(down.port) + " 不在 1–223 之内"};
    }
    const int sf = std::clamp(down.spreadingFactor, 7, 12);
    if (down.bytes.size() > maxDownlinkPayload(sf)) {
        return Error{"负载 " + std::to_string(down.bytes.size()) + " 字节,超过 SF" +
                     std::to_string(sf) + " 下行最多可带的 " +
                     std::to_string(maxDownlinkPayload(sf)) + " 字节"};
    }
    return success();
}

Result<Downlink> buildBytesDownlink(const BytesDownlink& down, bool connected,
                                    TokenGenerator& random) {
    // Runs before the connection check, so unusable bytes are reported even while disconnected.
    if (const Status fits = checkBytesDownlink(down); !fits) {
        return fits.error();
    }
    const int sf = std::clamp(down.spreadingFactor, 7, 12);
    DownlinkForm form;
    form.connected = connected;
    form.devEUI = down.devEui;
    form.gwEUI = down.gatewayEui;
    form.msg = hexText(down.bytes);
    form.ascii = false;
    form.fPort = down.port;
    form.freq = down.frequency;
    // The form holds a position, not the factor: SF12 becomes 0 and SF7 becomes 5.
    form.sf = 12 - sf;
    return buildDownlink(form, random);
}

} // namespace ambrel
