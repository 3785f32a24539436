#pragma once

#include "broker/ServerAddress.h"
#include "broker/TlsConfig.h"
#include "core/Result.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace ambrel {

struct ClientOptions {
    std::string serverAddr; // "host:port", or "ssl://host:port" for TLS
    std::string username;   // sent when not empty
    std::string password;   // sent when it and the user name are not empty
    SslContext tls;         // trust and client certificate for TLS; the system's when empty
    std::optional<Socks5Proxy> proxy;
    // Limit for opening the connection (TCP and TLS) and getting the broker's answer.
    std::chrono::milliseconds connectLimit{5000};
    // Without the limit above when going through a proxy.
    std::chrono::milliseconds proxyConnectLimit{60000};
};

// An MQTT 3.1.1 client (falling back to 3.1) on libmosquitto: a clean session with an empty
// client id, keep-alive 30 s, automatic reconnection from 1 s doubling to 600 s, incoming
// messages delivered in order on the network thread, everything in memory.
//
// The connection is opened on a worker thread of its own; once open, libmosquitto's network
// thread runs it. After every reconnection the subscriptions are made again, so messages keep
// arriving after a broker restart.
//
// Callbacks (`done`, message handlers, link changes) run on the client's threads and never
// after disconnect() has returned, so they may refer to objects that outlive that call.
class MqttClient {
public:
    using MessageHandler = std::function<void(std::string_view topic, std::string_view payload)>;
    using Done = std::function<void(Status)>;
    // Told when an open connection is lost (false) and when a reconnection succeeds (true).
    using LinkHandler = std::function<void(bool up)>;

    // How long disconnect() waits for the client's threads by default.
    static constexpr std::chrono::milliseconds kDisconnectLimit{1000};

    explicit MqttClient(ClientOptions options);
    ~MqttClient();
    MqttClient(const MqttClient&) = delete;
    MqttClient& operator=(const MqttClient&) = delete;

    // Opens the connection without blocking the caller; `done` gets the outcome on the worker
    // thread. The failure texts are those a user sees after "连接失败:". A client opens at most
    // once: a second call fails at once.
    void connectAsync(Done done);
    // The same, waiting for the outcome.
    Status connect();

    void setLinkHandler(LinkHandler handler);

    // Subscribes `filter`; `handler` gets its messages on the network thread. `done` gets the
    // broker's answer (on the network thread) or the failure.
    void subscribe(const std::string& filter, int qos, MessageHandler handler, Done done = {});

    Status publish(const std::string& topic, std::string_view payload, int qos, bool retain);
    // Publishes at QoS 1 and waits for the broker's acknowledgement: everything published
    // before it has then been written out too.
    Status publishConfirmed(const std::string& topic, std::string_view payload,
                            std::chrono::milliseconds limit);

    // True only while a connection is up: false while it is being re-established.
    bool isConnected() const;
    // The protocol level that the broker accepted (4 for 3.1.1, 3 for 3.1), 0 before.
    int protocolLevel() const;

    // Sends DISCONNECT when connected and stops reconnecting. No callback runs once it has
    // returned. It waits up to `limit` for the client's threads to end; a thread stuck in the
    // network (a reconnection to a host that stopped answering) ends on its own later.
    void disconnect(std::chrono::milliseconds limit = kDisconnectLimit);

private:
    class Session;
    std::shared_ptr<Session> m_session;
};

// The text of a CONNACK refusal code.
std::string connackDescription(int code);

} // namespace ambrel
