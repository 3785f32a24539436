/*
 * Connects to the broker, gathers decoded uplinks into a batch for its owner and publishes
 * downlinks. The network thread fills the batch in receive() and take() empties it from the
 * owner's thread, both under one mutex. arrived() is emitted when a message finds the batch empty,
 * so the owner must take the batch to be told again. A recorder has to be set before connect() if
 * it is to get every message.
 */
#include "tools/check/LiveReceiver.h"

#include "broker/ServerAddress.h"
#include "broker/TlsConfig.h"

#include <utility>

namespace ambrel {

LiveReceiver::~LiveReceiver() {
    disconnect();
}

Status LiveReceiver::connect(const Config& conf, const std::string& password,
                             const FeedSettings& feed) {
    m_format = feed.format;
    // Checked before a client exists, so an incomplete configuration fails without waiting for the
    // network.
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
    // Set before connecting, so no change of the link goes unreported.
    m_client->setLinkHandler([this](bool up) { emit linkChanged(up); });
    if (Status connected = m_client->connect(); !connected) {
        return connected;
    }
    m_client->subscribe(feed.topicFilter, 0, [this](std::string_view topic, std::string_view body) {
        receive(topic, body);
    });
    return success();
}

// On the network thread.
void LiveReceiver::receive(std::string_view topic, std::string_view body) {
    const WallTime now = wallNow();
    // Recorded before decoding, so the capture also keeps messages that turn out not to be
    // uplinks.
    if (m_recorder) {
        m_recorder->record(now, topic, body);
    }
    bool first = false;
    {
        const std::lock_guard lock(m_mutex);
        // Read before the message is handled, since that may add the first row.
        first = m_arrived.rows.empty();
        const IntakeOutcome outcome =
            m_intake.handleUplink(topic, body, wholeSeconds(now), m_arrived);
        if (outcome == IntakeOutcome::Undecodable) {
            ++m_undecodable;
            return;
        }
        if (outcome == IntakeOutcome::Accepted) {
            m_directory.learn(m_intake.lastTopicFacts(), m_intake.lastDeviceEui());
        }
    }
    if (first) {
        emit arrived(); // queued to the owner's thread: once until the next take
    }
}

Status LiveReceiver::publish(const BytesDownlink& bytes) {
    const bool connected = m_client != nullptr && m_client->isConnected();
    // The gateway format builds with tokens, the other with the directory filled from the topics
    // of accepted uplinks.
    const auto down = m_format == FeedFormat::Gateway
                          ? buildBytesDownlink(bytes, connected, m_tokens)
                          : buildServerDownlink(bytes, connected, m_directory);
    if (!down) {
        return down.error();
    }
    if (!m_client->publish(down->topic, down->body, 0, false)) {
        return Error{"与服务器的连接已断开"};
    }
    return success();
}

void LiveReceiver::take(FrameBatch& taken) {
    // Cleared before the swap, so the network thread gets an empty batch back, and the lock is
    // held only for the exchange.
    taken.clear();
    const std::lock_guard lock(m_mutex);
    std::swap(taken, m_arrived);
}

void LiveReceiver::disconnect() {
    if (m_client) {
        m_client->disconnect();
    }
}

} // namespace ambrel
