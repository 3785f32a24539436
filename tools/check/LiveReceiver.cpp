#include "tools/check/LiveReceiver.h"

#include "broker/ServerAddress.h"
#include "broker/TlsConfig.h"
#include "core/Hex.h"

#include <algorithm>
#include <utility>

namespace ambrel {

LiveReceiver::~LiveReceiver() {
    disconnect();
}

Status LiveReceiver::connect(const Config& conf, const std::string& password) {
    if (conf.Host.empty() || conf.Port <= 0) {
        return Error{"设置文件中没有服务器的主机和端口"};
    }
    ClientOptions options;
    options.serverAddr = conf.Host + ":" + std::to_string(conf.Port);
    if (conf.SSL) {
        if (conf.CACert.empty()) {
            return Error{"设置了 TLS,但没有 CA 证书"};
        }
        auto tls = newTLSConfig(conf.CACert, conf.TLSCert, conf.TLSKey);
        if (!tls) {
            return tls.error();
        }
        options.tls = std::move(tls).value();
        options.serverAddr = "ssl://" + options.serverAddr;
    }
    options.username = conf.Username;
    options.password = password;
    options.proxy = proxyFor(conf.Host, environmentVariable);
    m_client = std::make_unique<MqttClient>(std::move(options));
    if (Status connected = m_client->connect(); !connected) {
        return connected;
    }
    m_client->subscribe("/gateway/+/up", 0, [this](std::string_view topic, std::string_view body) {
        receive(topic, body);
    });
    return success();
}

// On the network thread.
void LiveReceiver::receive(std::string_view topic, std::string_view body) {
    const WallTime now = wallNow();
    if (m_recorder) {
        m_recorder->record(now, topic, body);
    }
    const std::lock_guard lock(m_mutex);
    if (m_intake.handleUplink(body, wholeSeconds(now), m_arrived) == IntakeOutcome::Undecodable) {
        ++m_undecodable;
    }
}

Status LiveReceiver::sendDownlink(const DueDownlink& due, const std::string& bytes, int port) {
    const int sf = std::clamp(due.spreadingFactor, 7, 12);
    if (bytes.size() > maxDownlinkPayload(sf)) {
        return Error{"负载 " + std::to_string(bytes.size()) + " 字节,超过 SF" + std::to_string(sf) +
                     " 下行最多可带的 " + std::to_string(maxDownlinkPayload(sf)) + " 字节"};
    }
    DownlinkForm form;
    form.connected = m_client != nullptr;
    form.devEUI = due.devEui;
    form.gwEUI = due.gatewayEui;
    form.msg = hexText(bytes);
    form.ascii = false;
    form.fPort = port;
    form.freq = due.frequency;
    form.sf = 12 - sf;
    const auto down = buildDownlink(form, m_tokens);
    if (!down) {
        return down.error();
    }
    if (!m_client->publish(down->topic, down->body, 0, false)) {
        return Error{"与服务器的连接已断开"};
    }
    return success();
}

FrameBatch LiveReceiver::take() {
    FrameBatch taken;
    const std::lock_guard lock(m_mutex);
    std::swap(taken, m_arrived);
    return taken;
}

void LiveReceiver::disconnect() {
    if (m_client) {
        m_client->disconnect();
    }
}

} // namespace ambrel
