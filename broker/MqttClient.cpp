#include "broker/MqttClient.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <future>
#include <mosquitto.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

namespace ambrel {
namespace {

constexpr int kKeepAlive = 30;
constexpr int kLevel311 = 4;
constexpr int kLevel31 = 3;

void initialiseLibrary() {
    static const int initialised = mosquitto_lib_init();
    (void)initialised;
}

Error networkError(const std::string& description) {
    return Error{"Network Error : " + description};
}

bool isIpAddress(const std::string& host) {
    unsigned char buffer[sizeof(struct in6_addr)];
    return inet_pton(AF_INET, host.c_str(), buffer) == 1 ||
           inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

// Whether the socket libmosquitto is opening has reached the peer.
bool socketConnected(mosquitto* mosq) {
    const int fd = mosquitto_socket(mosq);
    if (fd < 0) {
        return false;
    }
    sockaddr_storage peer{};
    socklen_t size = sizeof peer;
    return getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) == 0;
}

} // namespace

std::string connackDescription(int code) {
    switch (code) {
    case 1:
        return "Unnacceptable protocol version";
    case 2:
        return "Identifier rejected";
    case 3:
        return "Server Unavailable";
    case 4:
        return "Bad user name or password";
    case 5:
        return "Not Authorized";
    case 255:
        return "Protocol Violation";
    default:
        return "Connection refused with code " + std::to_string(code);
    }
}

void MqttClient::MosquittoDeleter::operator()(mosquitto* mosq) const {
    mosquitto_destroy(mosq);
}

MqttClient::MqttClient(ClientOptions options) : m_options(std::move(options)) {
    initialiseLibrary();
}

MqttClient::~MqttClient() {
    disconnect();
}

std::unique_ptr<mosquitto, MqttClient::MosquittoDeleter> MqttClient::newInstance(int level) {
    // A null id gives the zero-length client identifier that a clean session allows.
    std::unique_ptr<mosquitto, MosquittoDeleter> mosq(mosquitto_new(nullptr, true, this));
    if (!mosq) {
        return mosq;
    }
    mosquitto_int_option(mosq.get(), MOSQ_OPT_PROTOCOL_VERSION,
                         level == kLevel31 ? MQTT_PROTOCOL_V31 : MQTT_PROTOCOL_V311);
    const char* user = m_options.username.empty() ? nullptr : m_options.username.c_str();
    const char* password =
        user == nullptr || m_options.password.empty() ? nullptr : m_options.password.c_str();
    mosquitto_username_pw_set(mosq.get(), user, password);
    mosquitto_reconnect_delay_set(mosq.get(), 1, 600, true);
    mosquitto_connect_callback_set(mosq.get(), &MqttClient::onConnect);
    mosquitto_disconnect_callback_set(mosq.get(), &MqttClient::onDisconnect);
    mosquitto_subscribe_callback_set(mosq.get(), &MqttClient::onSubscribe);
    mosquitto_message_callback_set(mosq.get(), &MqttClient::onMessage);
    mosquitto_publish_callback_set(mosq.get(), &MqttClient::onPublish);
    mosquitto_log_callback_set(mosq.get(), &MqttClient::onLog);
    if (m_options.proxy) {
        const Socks5Proxy& proxy = *m_options.proxy;
        mosquitto_socks5_set(mosq.get(), proxy.host.c_str(), proxy.port,
                             proxy.username.empty() ? nullptr : proxy.username.c_str(),
                             proxy.password.empty() ? nullptr : proxy.password.c_str());
    }
    return mosq;
}

void MqttClient::connectAsync(Done done) {
    m_connector = std::thread([this, done = std::move(done)] {
        Status outcome = openConnection();
        if (done) {
            done(std::move(outcome));
        }
    });
}

Status MqttClient::connect() {
    std::promise<Status> outcome;
    connectAsync([&outcome](Status status) { outcome.set_value(std::move(status)); });
    Status status = outcome.get_future().get();
    m_connector.join();
    return status;
}

Status MqttClient::openConnection() {
    const auto server = parseServerAddress(m_options.serverAddr);
    if (!server) {
        return server.error();
    }
    bool fallBack = false;
    Status outcome = attempt(kLevel311, *server, fallBack);
    if (fallBack && !m_cancel) {
        outcome = attempt(kLevel31, *server, fallBack);
    }
    return outcome;
}

// One CONNECT at one protocol level, on a new connection. Sets `fallBack` when the broker
// answered in a way that a 3.1-only broker answers a 3.1.1 CONNECT.
Status MqttClient::attempt(int level, const ServerAddress& server, bool& fallBack) {
    fallBack = false;
    m_mosq = newInstance(level);
    if (!m_mosq) {
        return networkError("cannot create the client");
    }
    mosquitto* mosq = m_mosq.get();
    if (server.tls) {
        SslContext tls = m_options.tls ? m_options.tls : defaultTLSConfig();
        SSL_CTX* ctx = tls.get();
        // With a context of our own, libmosquitto checks neither the chain nor the name.
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, &MqttClient::verifyPeer);
        SSL_CTX_set_app_data(ctx, this);
        X509_VERIFY_PARAM* param = SSL_CTX_get0_param(ctx);
        if (isIpAddress(server.host)) {
            X509_VERIFY_PARAM_set1_ip_asc(param, server.host.c_str());
        } else {
            X509_VERIFY_PARAM_set1_host(param, server.host.c_str(), 0);
        }
        mosquitto_int_option(mosq, MOSQ_OPT_SSL_CTX_WITH_DEFAULTS, 0);
        mosquitto_void_option(mosq, MOSQ_OPT_SSL_CTX, ctx);
        m_tlsContext = std::move(tls);
    }
    if (server.port <= 0 || server.port > 65535) {
        return networkError("invalid port " + std::to_string(server.port));
    }
    m_answer = Answer::None;
    m_refusal = 0;
    m_tlsFailure.clear();

    errno = 0;
    int rc = mosquitto_connect_async(mosq, server.host.c_str(), static_cast<int>(server.port),
                                     kKeepAlive);
    if (rc == MOSQ_ERR_TLS && !m_tlsFailure.empty()) {
        return networkError(m_tlsFailure);
    }
    if (rc != MOSQ_ERR_SUCCESS) {
        return networkError(rc == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(rc));
    }
    const auto limit = m_options.proxy ? m_options.proxyConnectLimit : m_options.connectLimit;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool opened = false;
    while (m_answer == Answer::None) {
        if (m_cancel) {
            return networkError("connection attempt cancelled");
        }
        errno = 0;
        rc = mosquitto_loop(mosq, 20, 1);
        const int error = errno;
        opened = opened || socketConnected(mosq);
        if (m_answer != Answer::None) {
            break;
        }
        if (rc == MOSQ_ERR_TLS) {
            return networkError(m_tlsFailure.empty() ? "TLS handshake failed" : m_tlsFailure);
        }
        if (rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_NO_CONN) {
            if (opened && (rc == MOSQ_ERR_CONN_LOST || rc == MOSQ_ERR_PROTOCOL ||
                           (rc == MOSQ_ERR_ERRNO && error == ECONNRESET))) {
                m_answer = Answer::Closed;
                break;
            }
            return networkError(rc == MOSQ_ERR_ERRNO && error != 0 ? std::strerror(error)
                                                                   : mosquitto_strerror(rc));
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return networkError(opened ? "no answer to CONNECT in time" : "i/o timeout");
        }
    }
    switch (m_answer) {
    case Answer::Accepted:
        break;
    case Answer::Refused:
        fallBack = level == kLevel311 && m_refusal == 1;
        return Error{connackDescription(m_refusal)};
    case Answer::Closed:
    case Answer::None:
        fallBack = level == kLevel311;
        return networkError("connection closed by the broker before CONNACK");
    }
    m_level = level;
    m_connected = true;
    rc = mosquitto_loop_start(mosq);
    if (rc != MOSQ_ERR_SUCCESS) {
        m_connected = false;
        return networkError(mosquitto_strerror(rc));
    }
    m_networkRunning = true;
    return success();
}

void MqttClient::subscribe(const std::string& filter, int qos, MessageHandler handler, Done done) {
    std::optional<Error> failure;
    {
        const std::lock_guard lock(m_mutex);
        if (!m_connected) {
            failure = Error{"Not Connected"};
        } else {
            m_subscriptions.push_back({filter, qos, std::move(handler)});
            int mid = 0;
            const int rc = mosquitto_subscribe(m_mosq.get(), &mid, filter.c_str(), qos);
            if (rc != MOSQ_ERR_SUCCESS) {
                failure = Error{rc == MOSQ_ERR_NO_CONN ? "Not Connected" : mosquitto_strerror(rc)};
            } else if (done) {
                m_pendingSubscriptions.emplace(mid, std::move(done));
            }
        }
    }
    if (failure && done) {
        done(*std::move(failure));
    }
}

Status MqttClient::publish(const std::string& topic, std::string_view payload, int qos,
                           bool retain) {
    if (!m_connected) { // set only once the instance is final
        return Error{"Not Connected"};
    }
    const int rc = mosquitto_publish(m_mosq.get(), nullptr, topic.c_str(),
                                     static_cast<int>(payload.size()), payload.data(), qos, retain);
    if (rc != MOSQ_ERR_SUCCESS) {
        return Error{mosquitto_strerror(rc)};
    }
    return success();
}

Status MqttClient::publishConfirmed(const std::string& topic, std::string_view payload,
                                    std::chrono::milliseconds limit) {
    if (!m_connected) {
        return Error{"Not Connected"};
    }
    std::future<void> acknowledged;
    {
        const std::lock_guard lock(m_mutex);
        int mid = 0;
        const int rc =
            mosquitto_publish(m_mosq.get(), &mid, topic.c_str(), static_cast<int>(payload.size()),
                              payload.data(), 1, false);
        if (rc != MOSQ_ERR_SUCCESS) {
            return Error{mosquitto_strerror(rc)};
        }
        acknowledged = m_pendingPublications[mid].get_future();
    }
    if (acknowledged.wait_for(limit) != std::future_status::ready) {
        return Error{"no acknowledgement in time"};
    }
    return success();
}

void MqttClient::onPublish(mosquitto*, void* self, int mid) {
    auto* client = static_cast<MqttClient*>(self);
    const std::lock_guard lock(client->m_mutex);
    const auto found = client->m_pendingPublications.find(mid);
    if (found != client->m_pendingPublications.end()) {
        found->second.set_value();
        client->m_pendingPublications.erase(found);
    }
}

void MqttClient::disconnect() {
    m_cancel = true;
    if (m_connector.joinable() && m_connector.get_id() != std::this_thread::get_id()) {
        m_connector.join();
    }
    stopNetwork();
    failPendingSubscriptions("Connection lost before Subscribe completed");
}

void MqttClient::stopNetwork() {
    if (!m_mosq) {
        return;
    }
    m_connected = false;
    mosquitto_disconnect(m_mosq.get()); // also ends the reconnection tries
    if (m_networkRunning) {
        mosquitto_loop_stop(m_mosq.get(), false);
        m_networkRunning = false;
    }
}

void MqttClient::failPendingSubscriptions(const std::string& reason) {
    std::map<int, Done> pending;
    {
        const std::lock_guard lock(m_mutex);
        pending.swap(m_pendingSubscriptions);
    }
    for (auto& [mid, done] : pending) {
        done(Error{reason});
    }
}

void MqttClient::onConnect(mosquitto* mosq, void* self, int code) {
    auto* client = static_cast<MqttClient*>(self);
    if (client->m_answer == Answer::None) {
        client->m_answer = code == 0 ? Answer::Accepted : Answer::Refused;
        client->m_refusal = code;
        return;
    }
    // A reconnection: the session was clean, so subscribe again.
    if (code != 0) {
        return;
    }
    client->m_connected = true;
    const std::lock_guard lock(client->m_mutex);
    for (const Subscription& subscription : client->m_subscriptions) {
        mosquitto_subscribe(mosq, nullptr, subscription.filter.c_str(), subscription.qos);
    }
}

void MqttClient::onDisconnect(mosquitto*, void* self, int) {
    const int savedErrno = errno;
    auto* client = static_cast<MqttClient*>(self);
    client->m_connected = false;
    errno = savedErrno;
}

void MqttClient::onSubscribe(mosquitto*, void* self, int mid, int, const int*) {
    auto* client = static_cast<MqttClient*>(self);
    Done done;
    {
        const std::lock_guard lock(client->m_mutex);
        const auto found = client->m_pendingSubscriptions.find(mid);
        if (found == client->m_pendingSubscriptions.end()) {
            return;
        }
        done = std::move(found->second);
        client->m_pendingSubscriptions.erase(found);
    }
    done(success());
}

void MqttClient::onMessage(mosquitto*, void* self, const mosquitto_message* message) {
    auto* client = static_cast<MqttClient*>(self);
    const std::string_view payload(static_cast<const char*>(message->payload),
                                   static_cast<std::size_t>(message->payloadlen));
    const std::lock_guard lock(client->m_mutex);
    for (const Subscription& subscription : client->m_subscriptions) {
        bool matches = false;
        mosquitto_topic_matches_sub(subscription.filter.c_str(), message->topic, &matches);
        if (matches && subscription.handler) {
            subscription.handler(message->topic, payload);
            return;
        }
    }
}

void MqttClient::onLog(mosquitto*, void* self, int, const char* text) {
    // libmosquitto reports TLS failures through its log; keep the first for the user.
    auto* client = static_cast<MqttClient*>(self);
    if (client->m_tlsFailure.empty() && std::strncmp(text, "OpenSSL Error", 13) == 0) {
        const char* colon = std::strchr(text, ':');
        client->m_tlsFailure = colon != nullptr ? colon + 2 : text;
    }
}

int MqttClient::verifyPeer(int ok, ::x509_store_ctx_st* store) {
    if (ok != 0) {
        return ok;
    }
    auto* ssl =
        static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* client = static_cast<MqttClient*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
    if (client != nullptr && client->m_tlsFailure.empty()) {
        client->m_tlsFailure = std::string("certificate verify failed: ") +
                               X509_verify_cert_error_string(X509_STORE_CTX_get_error(store));
    }
    return ok;
}

} // namespace ambrel
