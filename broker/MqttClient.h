#pragma once

#include "broker/ServerAddress.h"
#include "broker/TlsConfig.h"
#include "core/Result.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

struct mosquitto;
struct mosquitto_message;
struct x509_store_ctx_st;

namespace ambrel {

struct ClientOptions {
    std::string serverAddr; // "host:port", or "ssl://host:port" for TLS
    std::string username;   // sent when not empty
    std::string password;   // sent when it and the user name are not empty
    SslContext tls;         // for TLS; the system's authorities when empty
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
class MqttClient {
public:
    using MessageHandler = std::function<void(std::string_view topic, std::string_view payload)>;
    using Done = std::function<void(Status)>;

    explicit MqttClient(ClientOptions options);
    ~MqttClient();
    MqttClient(const MqttClient&) = delete;
    MqttClient& operator=(const MqttClient&) = delete;

    // Opens the connection without blocking the caller; `done` gets the outcome on the worker
    // thread. The failure texts are those a user sees after "连接失败:".
    void connectAsync(Done done);
    // The same, waiting for the outcome.
    Status connect();

    // Subscribes `filter`; `handler` gets its messages on the network thread. `done` gets the
    // broker's answer (on the network thread) or the failure.
    void subscribe(const std::string& filter, int qos, MessageHandler handler, Done done = {});

    Status publish(const std::string& topic, std::string_view payload, int qos, bool retain);
    // Publishes at QoS 1 and waits for the broker's acknowledgement: everything published
    // before it has then been written out too.
    Status publishConfirmed(const std::string& topic, std::string_view payload,
                            std::chrono::milliseconds limit);

    // True only while a connection is up: false while it is being re-established.
    bool isConnected() const { return m_connected.load(); }
    // The protocol level that the broker accepted (4 for 3.1.1, 3 for 3.1), 0 before.
    int protocolLevel() const { return m_level.load(); }

    // Sends DISCONNECT when connected, stops reconnecting, and returns once the client's
    // threads have ended.
    void disconnect();

private:
    struct MosquittoDeleter {
        void operator()(mosquitto* mosq) const;
    };
    struct Subscription {
        std::string filter;
        int qos;
        MessageHandler handler;
    };
    enum class Answer { None, Accepted, Refused, Closed };

    Status openConnection();
    Status attempt(int level, const ServerAddress& server, bool& fallBack);
    std::unique_ptr<mosquitto, MosquittoDeleter> newInstance(int level);
    void stopNetwork();
    void failPendingSubscriptions(const std::string& reason);

    static void onConnect(mosquitto*, void* self, int code);
    static void onDisconnect(mosquitto*, void* self, int reason);
    static void onSubscribe(mosquitto*, void* self, int mid, int count, const int* granted);
    static void onPublish(mosquitto*, void* self, int mid);
    static void onMessage(mosquitto*, void* self, const mosquitto_message* message);
    static void onLog(mosquitto*, void* self, int level, const char* text);
    static int verifyPeer(int ok, ::x509_store_ctx_st* store);

    const ClientOptions m_options;
    SslContext m_tlsContext; // outlives the instance that uses it
    std::unique_ptr<mosquitto, MosquittoDeleter> m_mosq;
    std::thread m_connector;
    std::atomic<bool> m_cancel{false};
    std::atomic<bool> m_connected{false};
    std::atomic<int> m_level{0};
    bool m_networkRunning = false;

    // Outcome of the CONNECT in progress, written by callbacks on the worker thread.
    Answer m_answer = Answer::None;
    int m_refusal = 0;
    std::string m_tlsFailure;

    std::mutex m_mutex; // guards the subscriptions and the answers pending for them
    std::vector<Subscription> m_subscriptions;
    std::map<int, Done> m_pendingSubscriptions;
    std::map<int, std::promise<void>> m_pendingPublications;
};

// The text of a CONNACK refusal code.
std::string connackDescription(int code);

} // namespace ambrel
