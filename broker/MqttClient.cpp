/*
 * Wraps libmosquitto in a client that makes one connection attempt in its life and reconnects by
 * itself afterwards. The attempt drives mosquitto_loop by hand, first at MQTT 3.1.1 and, if the
 * broker seems to know only 3.1, once more at that level; on success libmosquitto's network thread
 * takes over. The library's callbacks find the shared Session through their user pointer and call
 * the owner's handlers under its mutex. Closing first silences those handlers, then ends the
 * threads on a worker, so that a stuck network holds the caller up only for a limited time.
 */
#include "broker/MqttClient.h"

#include "core/BackgroundWorker.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <future>
#include <map>
#include <mosquitto.h>
#include <mutex>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <thread>
#include <vector>

namespace ambrel {
namespace {

constexpr int kKeepAlive = 30;
// The two levels are the numbers that CONNECT itself carries for MQTT 3.1.1 and 3.1.
constexpr int kLevel311 = 4;
constexpr int kLevel31 = 3;
constexpr const char* kNotConnected = "Not Connected";

void initialiseLibrary() {
    // A local static is initialised once, even when several threads create clients together. It
    // has to happen before the first mosquitto_new.
    static const int initialised = mosquitto_lib_init();
    (void)initialised;
}

Error networkError(const std::string& description) {
    return Error{"Network Error : " + description};
}

bool isIpAddress(const std::string& host) {
    // Sized for the larger of the two forms: 16 bytes of IPv6, of which IPv4 fills 4.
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
    // getpeername fails while a non-blocking connect is still under way, and that is the test.
    // Behind a proxy the peer is the proxy, not the broker.
    return getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) == 0;
}

struct MosquittoDeleter {
    void operator()(mosquitto* mosq) const { mosquitto_destroy(mosq); }
};
using Mosquitto = std::unique_ptr<mosquitto, MosquittoDeleter>;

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
        // Keeps an unnamed code visible: 6 gives "Connection refused with code 6".
        return "Connection refused with code " + std::to_string(code);
    }
}

// Everything the client's threads touch. It is shared with the thread that closes it, so a
// thread stuck in the network can finish after the client itself is gone; libmosquitto's
// callbacks get a pointer to it.
//
// `m_mutex` guards the subscriptions, the pending answers and `m_closed`; every callback into
// the owner runs under it, which is what makes "no callback after disconnect()" hold.
class MqttClient::Session {
public:
    explicit Session(ClientOptions options) : m_options(std::move(options)) {}

    // True for the first caller only.
    bool claimAttempt() { return !m_attemptClaimed.exchange(true); }
    // Blocks through one or two tries; to be called only by whoever won claimAttempt().
    Status openConnection();
    // Calls `done` unless the client has been closed meanwhile.
    void report(const Done& done, const Status& outcome);

    void subscribe(const std::string& filter, int qos, MessageHandler handler, Done done);
    Status publish(const std::string& topic, std::string_view payload, int qos, bool retain);
    // Blocks until the broker acknowledges, the limit passes or the session closes. It must not be
    // called from a handler, which already holds m_mutex.
    Status publishConfirmed(const std::string& topic, std::string_view payload,
                            std::chrono::milliseconds limit);
    void setLinkHandler(LinkHandler handler);

    // Stops every callback and fails what waits for an answer; true the first time.
    bool close();
    // Ends the connection and its network thread; may wait on the network.
    void stopNetwork();

    bool isConnected() const { return m_connected.load(); }
    int protocolLevel() const { return m_level.load(); }

    std::thread m_connector; // used by the owner's thread only

private:
    // Kept for the whole session, not just until the broker answers: onMessage finds the handler
    // here, and onConnect sends the filters again after a reconnection.
    struct Subscription {
        std::string filter;
        int qos;
        MessageHandler handler;
    };
    // None means still waiting. Closed is set by attempt() itself, when the peer hangs up without
    // a CONNACK; the other two come from onConnect.
    enum class Answer { None, Accepted, Refused, Closed };

    Status attempt(int level, const ServerAddress& server, bool& fallBack);
    Status useTls(mosquitto* mosq, const ServerAddress& server);
    Mosquitto newInstance(int level);

    static void onConnect(mosquitto*, void* self, int code);
    static void onDisconnect(mosquitto*, void* self, int reason);
    static void onSubscribe(mosquitto*, void* self, int mid, int count, const int* granted);
    static void onPublish(mosquitto*, void* self, int mid);
    static void onMessage(mosquitto*, void* self, const mosquitto_message* message);
    static void onLog(mosquitto*, void* self, int level, const char* text);
    static int verifyPeer(int ok, ::x509_store_ctx_st* store);

    // Never changed after construction, so any thread may read it without the lock.
    const ClientOptions m_options;
    SslContext m_tlsContext; // this client's own; outlives the instance that uses it
    // Replaced only while connecting. The other methods touch it after m_connected has been set,
    // or after the connecting thread has been joined.
    Mosquitto m_mosq;
    std::atomic<bool> m_attemptClaimed{false};
    // Looked at in each round of the connecting loop, which is how close() ends an attempt from
    // another thread.
    std::atomic<bool> m_cancel{false};
    std::atomic<bool> m_connected{false};
    std::atomic<int> m_level{0};
    // Not atomic: the connecting thread writes it, and the closing worker reads it only after
    // joining that thread.
    bool m_networkRunning = false;

    // Outcome of the CONNECT in progress, written by callbacks on the connecting thread.
    Answer m_answer = Answer::None;
    int m_refusal = 0;
    std::string m_tlsFailure;

    std::mutex m_mutex;
    bool m_closed = false;
    std::vector<Subscription> m_subscriptions;
    // Keyed by the message id that libmosquitto gave the request; the answer brings the same id
    // back.
    std::map<int, Done> m_pendingSubscriptions;
    std::map<int, std::promise<bool>> m_pendingPublications;
    LinkHandler m_link;
};

Mosquitto MqttClient::Session::newInstance(int level) {
    // A null id gives the zero-length client identifier that a clean session allows.
    Mosquitto mosq(mosquitto_new(nullptr, true, this));
    if (!mosq) {
        return mosq;
    }
    mosquitto_int_option(mosq.get(), MOSQ_OPT_PROTOCOL_VERSION,
                         level == kLevel31 ? MQTT_PROTOCOL_V31 : MQTT_PROTOCOL_V311);
    const char* user = m_options.username.empty() ? nullptr : m_options.username.c_str();
    // MQTT 3.1.1 forbids a password without a user name, so one set alone is not sent.
    const char* password =
        user == nullptr || m_options.password.empty() ? nullptr : m_options.password.c_str();
    mosquitto_username_pw_set(mosq.get(), user, password);
    // The delay grows from 1 second to at most 600. It concerns only the network thread's
    // reconnections; attempt() runs the loop itself and does not retry.
    mosquitto_reconnect_delay_set(mosq.get(), 1, 600, true);
    mosquitto_connect_callback_set(mosq.get(), &Session::onConnect);
    mosquitto_disconnect_callback_set(mosq.get(), &Session::onDisconnect);
    mosquitto_subscribe_callback_set(mosq.get(), &Session::onSubscribe);
    mosquitto_message_callback_set(mosq.get(), &Session::onMessage);
    mosquitto_publish_callback_set(mosq.get(), &Session::onPublish);
    mosquitto_log_callback_set(mosq.get(), &Session::onLog);
    if (m_options.proxy) {
        const Socks5Proxy& proxy = *m_options.proxy;
        mosquitto_socks5_set(mosq.get(), proxy.host.c_str(), proxy.port,
                             proxy.username.empty() ? nullptr : proxy.username.c_str(),
                             proxy.password.empty() ? nullptr : proxy.password.c_str());
    }
    return mosq;
}

Status MqttClient::Session::openConnection() {
    const auto server = parseServerAddress(m_options.serverAddr);
    if (!server) {
        return server.error();
    }
    // Checked before the port is narrowed to int for libmosquitto, so that a value such as 65536
    // gives a clear error.
    if (server->port <= 0 || server->port > 65535) {
        return networkError("invalid port " + std::to_string(server->port));
    }
    bool fallBack = false;
    Status outcome = attempt(kLevel311, *server, fallBack);
    // A close() during the first try must not be followed by a second one.
    if (fallBack && !m_cancel) {
        outcome = attempt(kLevel31, *server, fallBack);
    }
    return outcome;
}

void MqttClient::Session::report(const Done& done, const Status& outcome) {
    // Holding the lock during the call makes close() wait for a `done` that is running, and any
    // later one sees m_closed. `done` must therefore not call a method that takes this lock.
    const std::lock_guard lock(m_mutex);
    if (!m_closed && done) {
        done(outcome);
    }
}

// Gives the instance a TLS context of this client's own, which checks the broker's chain and
// name: with a context of our own, libmosquitto checks neither.
Status MqttClient::Session::useTls(mosquitto* mosq, const ServerAddress& server) {
    // The second protocol try goes to the same server and uses the context of the first again.
    if (!m_tlsContext) {
        auto context = newConnectionContext(m_options.tls);
        if (!context) {
            return networkError(context.error().message);
        }
        m_tlsContext = *std::move(context);
        SSL_CTX* ctx = m_tlsContext.get();
        // The callback only notes why a certificate failed; it finds this session through the app
        // data set on the next line.
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, &Session::verifyPeer);
        SSL_CTX_set_app_data(ctx, this);
        X509_VERIFY_PARAM* param = SSL_CTX_get0_param(ctx);
        // Certificates list addresses and names as different kinds of entry, so an address tested
        // as a host name would not match its address entry.
        if (isIpAddress(server.host)) {
            X509_VERIFY_PARAM_set1_ip_asc(param, server.host.c_str());
        } else {
            X509_VERIFY_PARAM_set1_host(param, server.host.c_str(), 0);
        }
    }
    // Has libmosquitto take the context as it stands, without applying its own TLS settings on
    // top.
    mosquitto_int_option(mosq, MOSQ_OPT_SSL_CTX_WITH_DEFAULTS, 0);
    mosquitto_void_option(mosq, MOSQ_OPT_SSL_CTX, m_tlsContext.get());
    return success();
}

// One CONNECT at one protocol level, on a new connection. Sets `fallBack` when the broker
// answered in a way that a 3.1-only broker answers a 3.1.1 CONNECT.
Status MqttClient::Session::attempt(int level, const ServerAddress& server, bool& fallBack) {
    fallBack = false;
    // On the second try this also destroys the first instance and its socket.
    m_mosq = newInstance(level);
    if (!m_mosq) {
        return networkError("cannot create the client");
    }
    mosquitto* mosq = m_mosq.get();
    if (server.tls) {
        if (Status tls = useTls(mosq, server); !tls) {
            return tls;
        }
    }
    // Without this reset the second try would still see the answer of the first and leave the loop
    // at once.
    m_answer = Answer::None;
    m_refusal = 0;
    m_tlsFailure.clear();

    // Cleared so that a stale value from earlier work is not reported as the cause.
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
    // Counted for each try: with a limit of 10 seconds, a refusal at 3.1.1 after 9 still leaves
    // the 3.1 try its full 10.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool opened = false;
    while (m_answer == Answer::None) {
        if (m_cancel) {
            return networkError("connection attempt cancelled");
        }
        errno = 0;
        // Waits at most 20 ms for the socket, so cancellation and the deadline are looked at
        // often. The callbacks, onConnect among them, run inside this call.
        rc = mosquitto_loop(mosq, 20, 1);
        // Copied at once, because getpeername in the next line can overwrite errno.
        const int error = errno;
        // Remembered once true: libmosquitto may have closed the socket by the time a failure is
        // examined.
        opened = opened || socketConnected(mosq);
        // An answer outranks the return code: a refusal can arrive in the same round that reports
        // an error, and its reason says more.
        if (m_answer != Answer::None) {
            break;
        }
        if (rc == MOSQ_ERR_TLS) {
            return networkError(m_tlsFailure.empty() ? "TLS handshake failed" : m_tlsFailure);
        }
        // Having no connection yet is no failure; the loop goes on until the deadline.
        if (rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_NO_CONN) {
            // Only a peer that was reached can have hung up on the CONNECT. A reset before that
            // point is reported as an ordinary network error.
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
        // Code 1 refuses the protocol version, the one refusal that another level can cure. Code
        // 5, for example, ends the attempt with "Not Authorized".
        fallBack = level == kLevel311 && m_refusal == 1;
        return Error{connackDescription(m_refusal)};
    case Answer::Closed:
    case Answer::None:
        // Some brokers drop a CONNECT of unknown level without a word, so a silent close at 3.1.1
        // is also worth a try at 3.1.
        fallBack = level == kLevel311;
        return networkError("connection closed by the broker before CONNACK");
    }
    // Stored before m_connected, so whoever sees the connection up also sees its level.
    m_level = level;
    // Set before the network thread starts: set afterwards, it could overwrite the false of an
    // early onDisconnect.
    m_connected = true;
    // While a log callback is set, libmosquitto formats a line for every message it receives;
    // the log only serves to name the TLS failure of the attempt, which is over.
    mosquitto_log_callback_set(mosq, nullptr);
    // From here on the callbacks come from libmosquitto's own thread, no longer from the
    // connecting one.
    rc = mosquitto_loop_start(mosq);
    if (rc != MOSQ_ERR_SUCCESS) {
        m_connected = false;
        return networkError(mosquitto_strerror(rc));
    }
    m_networkRunning = true;
    return success();
}

void MqttClient::Session::subscribe(const std::string& filter, int qos, MessageHandler handler,
                                    Done done) {
    const std::lock_guard lock(m_mutex);
    if (m_closed || !m_connected) {
        if (done) {
            // Called under the lock and before subscribe() returns, as is the failure below, so
            // `done` must not call back into the session.
            done(Error{kNotConnected});
        }
        return;
    }
    // The entry stays even if the send below fails; a later reconnection then sends it again.
    m_subscriptions.push_back({filter, qos, std::move(handler)});
    int mid = 0;
    const int rc = mosquitto_subscribe(m_mosq.get(), &mid, filter.c_str(), qos);
    if (rc != MOSQ_ERR_SUCCESS) {
        if (done) {
            done(Error{rc == MOSQ_ERR_NO_CONN ? kNotConnected : mosquitto_strerror(rc)});
        }
    } else if (done) {
        // Still under the lock that onSubscribe needs, so an answer that comes at once finds its
        // entry here.
        m_pendingSubscriptions.emplace(mid, std::move(done));
    }
}

Status MqttClient::Session::publish(const std::string& topic, std::string_view payload, int qos,
                                    bool retain) {
    if (!m_connected) { // set only once the instance is final
        return Error{kNotConnected};
    }
    // Success means that libmosquitto took the message, not that the broker has it. m_mutex is not
    // taken, so a handler may publish.
    const int rc = mosquitto_publish(m_mosq.get(), nullptr, topic.c_str(),
                                     static_cast<int>(payload.size()), payload.data(), qos, retain);
    if (rc != MOSQ_ERR_SUCCESS) {
        return Error{mosquitto_strerror(rc)};
    }
    return success();
}

Status MqttClient::Session::publishConfirmed(const std::string& topic, std::string_view payload,
                                             std::chrono::milliseconds limit) {
    std::future<bool> acknowledged;
    int mid = 0;
    {
        const std::lock_guard lock(m_mutex);
        if (m_closed || !m_connected) {
            return Error{kNotConnected};
        }
        const int rc =
            mosquitto_publish(m_mosq.get(), &mid, topic.c_str(), static_cast<int>(payload.size()),
                              payload.data(), 1, false);
        if (rc != MOSQ_ERR_SUCCESS) {
            return Error{mosquitto_strerror(rc)};
        }
        // Stored before the lock is released; otherwise onPublish could look for the id too early
        // and the acknowledgement would be lost.
        acknowledged = m_pendingPublications[mid].get_future();
    }
    // Waits without the lock, which onPublish needs to fulfil the promise. A lost link does not
    // end the wait by itself; only close() does so early.
    if (acknowledged.wait_for(limit) != std::future_status::ready) {
        const std::lock_guard lock(m_mutex);
        // An acknowledgement that comes after this finds no entry and is ignored; if it came just
        // before, the entry is gone and erasing does nothing.
        m_pendingPublications.erase(mid);
        return Error{"no acknowledgement in time"};
    }
    // False comes only from close().
    if (!acknowledged.get()) {
        return Error{"Connection lost before the acknowledgement"};
    }
    return success();
}

void MqttClient::Session::setLinkHandler(LinkHandler handler) {
    const std::lock_guard lock(m_mutex);
    m_link = std::move(handler);
}

bool MqttClient::Session::close() {
    std::map<int, Done> pending;
    {
        const std::lock_guard lock(m_mutex);
        if (m_closed) {
            return false;
        }
        m_closed = true;
        // Seen by a running attempt() in its next round.
        m_cancel = true;
        m_subscriptions.clear();
        m_link = {};
        // Taken out under the lock but called after it, so that a `done` may use the client; a new
        // subscribe() then fails with Not Connected.
        pending.swap(m_pendingSubscriptions);
        for (auto& [mid, promise] : m_pendingPublications) {
            // Wakes each thread waiting in publishConfirmed().
            promise.set_value(false);
        }
        m_pendingPublications.clear();
    }
    // Still on the caller's thread, before disconnect() returns.
    for (auto& [mid, done] : pending) {
        done(Error{"Connection lost before Subscribe completed"});
    }
    return true;
}

void MqttClient::Session::stopNetwork() {
    // Empty when no attempt got as far as creating an instance.
    if (!m_mosq) {
        return;
    }
    // Cleared first, so that onDisconnect does not take this planned end for a lost link.
    m_connected = false;
    mosquitto_disconnect(m_mosq.get()); // also ends the reconnection tries
    if (m_networkRunning) {
        // With false the call waits for the network thread to finish by itself, which it does only
        // because of the disconnect above.
        mosquitto_loop_stop(m_mosq.get(), false);
        m_networkRunning = false;
    }
}

void MqttClient::Session::onConnect(mosquitto* mosq, void* self, int code) {
    auto* session = static_cast<Session*>(self);
    // The first answer belongs to attempt(), which waits for it on this same thread. m_answer
    // keeps its value after success, so later calls are reconnections.
    if (session->m_answer == Answer::None) {
        session->m_answer = code == 0 ? Answer::Accepted : Answer::Refused;
        session->m_refusal = code;
        return;
    }
    // A reconnection: the session was clean, so subscribe again.
    if (code != 0) {
        // A refused reconnection is not reported; the network thread tries again after its delay.
        return;
    }
    session->m_connected = true;
    const std::lock_guard lock(session->m_mutex);
    for (const Subscription& subscription : session->m_subscriptions) {
        // No message id is kept, so the answer finds no pending entry and no `done` runs a second
        // time.
        mosquitto_subscribe(mosq, nullptr, subscription.filter.c_str(), subscription.qos);
    }
    if (session->m_link) {
        session->m_link(true);
    }
}

void MqttClient::Session::onDisconnect(mosquitto*, void* self, int) {
    // attempt() reads errno after mosquitto_loop() returns, and the locking or the handler here
    // could change it.
    const int savedErrno = errno;
    auto* session = static_cast<Session*>(self);
    // The exchange lets a link that was up report its loss once; failures of further reconnection
    // tries find false and stay silent.
    const bool wasUp = session->m_connected.exchange(false);
    if (wasUp && session->m_answer == Answer::Accepted) {
        const std::lock_guard lock(session->m_mutex);
        if (session->m_link) {
            session->m_link(false);
        }
    }
    errno = savedErrno;
}

void MqttClient::Session::onSubscribe(mosquitto*, void* self, int mid, int, const int*) {
    auto* session = static_cast<Session*>(self);
    const std::lock_guard lock(session->m_mutex);
    const auto found = session->m_pendingSubscriptions.find(mid);
    if (found == session->m_pendingSubscriptions.end()) {
        return;
    }
    // Moved out before the entry is erased, which would destroy it. It runs under the lock, so it
    // must not subscribe or close.
    const Done done = std::move(found->second);
    session->m_pendingSubscriptions.erase(found);
    done(success());
}

void MqttClient::Session::onPublish(mosquitto*, void* self, int mid) {
    auto* session = static_cast<Session*>(self);
    const std::lock_guard lock(session->m_mutex);
    const auto found = session->m_pendingPublications.find(mid);
    // Messages sent by publish() and waits that have timed out have no entry.
    if (found != session->m_pendingPublications.end()) {
        found->second.set_value(true);
        session->m_pendingPublications.erase(found);
    }
}

void MqttClient::Session::onMessage(mosquitto*, void* self, const mosquitto_message* message) {
    auto* session = static_cast<Session*>(self);
    // A view into libmosquitto's buffer, which is freed after the callback; a handler that needs
    // the bytes longer must copy them.
    const std::string_view payload(static_cast<const char*>(message->payload),
                                   static_cast<std::size_t>(message->payloadlen));
    const std::lock_guard lock(session->m_mutex);
    for (const Subscription& subscription : session->m_subscriptions) {
        bool matches = false;
        mosquitto_topic_matches_sub(subscription.filter.c_str(), message->topic, &matches);
        if (matches && subscription.handler) {
            subscription.handler(message->topic, payload);
            // One message goes to one handler, the earliest match: with a/# subscribed before a/b,
            // a message on a/b goes to the handler of a/#.
            return;
        }
    }
}

void MqttClient::Session::onLog(mosquitto*, void* self, int, const char* text) {
    // libmosquitto reports TLS failures through its log; keep the first for the user.
    auto* session = static_cast<Session*>(self);
    // A reason noted by verifyPeer during the handshake comes earlier and is kept, as it names the
    // certificate's problem.
    if (session->m_tlsFailure.empty() && std::strncmp(text, "OpenSSL Error", 13) == 0) {
        const char* colon = std::strchr(text, ':');
        // Skips the colon and the blank after it: "OpenSSL Error[0]: text" leaves "text".
        session->m_tlsFailure = colon != nullptr ? colon + 2 : text;
    }
}

int MqttClient::Session::verifyPeer(int ok, ::x509_store_ctx_st* store) {
    if (ok != 0) {
        return ok;
    }
    // OpenSSL passes only the store context; the way back to the session leads through the
    // connection and its context's app data.
    auto* ssl =
        static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* session = static_cast<Session*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
    if (session != nullptr && session->m_tlsFailure.empty()) {
        session->m_tlsFailure = std::string("certificate verify failed: ") +
                                X509_verify_cert_error_string(X509_STORE_CTX_get_error(store));
    }
    // Returned unchanged, so a failed check still ends the handshake.
    return ok;
}

MqttClient::MqttClient(ClientOptions options)
    : m_session(std::make_shared<Session>(std::move(options))) {
    initialiseLibrary();
}

MqttClient::~MqttClient() {
    // Does nothing more if disconnect() was called before.
    disconnect();
}

void MqttClient::connectAsync(Done done) {
    // Attempts are not repeatable, even after a failure; connecting again takes a new client. The
    // refusal is reported on the caller's thread.
    if (!m_session->claimAttempt()) {
        if (done) {
            done(Error{"connection attempt already started"});
        }
        return;
    }
    // The thread holds its own reference to the session, so the attempt can outlast this client.
    m_session->m_connector = std::thread([session = m_session, done = std::move(done)] {
        session->report(done, session->openConnection());
    });
}

// Runs the attempt on the caller's thread.
Status MqttClient::connect() {
    if (!m_session->claimAttempt()) {
        return Error{"connection attempt already started"};
    }
    return m_session->openConnection();
}

void MqttClient::setLinkHandler(LinkHandler handler) {
    m_session->setLinkHandler(std::move(handler));
}

void MqttClient::subscribe(const std::string& filter, int qos, MessageHandler handler, Done done) {
    m_session->subscribe(filter, qos, std::move(handler), std::move(done));
}

Status MqttClient::publish(const std::string& topic, std::string_view payload, int qos,
                           bool retain) {
    return m_session->publish(topic, payload, qos, retain);
}

Status MqttClient::publishConfirmed(const std::string& topic, std::string_view payload,
                                    std::chrono::milliseconds limit) {
    return m_session->publishConfirmed(topic, payload, limit);
}

bool MqttClient::isConnected() const {
    return m_session->isConnected();
}

int MqttClient::protocolLevel() const {
    return m_session->protocolLevel();
}

void MqttClient::disconnect(std::chrono::milliseconds limit) {
    // Past this point no handler is called, whether or not the threads have ended. A second call
    // returns here.
    if (!m_session->close()) {
        return;
    }
    // The connecting thread and the network thread are ended on a worker, whose task keeps the
    // session alive until they have; this one waits for that only up to `limit`.
    auto connector = std::make_shared<std::thread>(std::move(m_session->m_connector));
    BackgroundWorker closer;
    closer.post([session = m_session, connector] {
        // Not joinable when connect() was used or nothing was started.
        if (connector->joinable()) {
            // Joined before the network is stopped, because until then the attempt may still
            // replace the instance or start the network thread.
            connector->join();
        }
        session->stopNetwork();
    });
    closer.close(limit);
}

} // namespace ambrel
