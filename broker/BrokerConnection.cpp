/*
 * Owns one MQTT client at a time and turns its callbacks into Qt signals. open() loads the TLS
 * files on a detached thread when there are any, then starts a client; the outcome comes back
 * through m_calls and, if good, leads to the uplink subscription. Each outcome carries its attempt
 * number, so that of a closed or replaced attempt is dropped. Uplinks skip that queue and go
 * straight from the client's thread to the feed.
 */
#include "broker/BrokerConnection.h"

#include "core/QtText.h"

#include <mutex>
#include <thread>

namespace ambrel {

// Lets a detached loading thread reach the connection only while the connection lives.
struct BrokerConnection::Reach {
    std::mutex mutex;
    // Null once the destructor has begun; the loading thread reads it only under the mutex.
    QueuedCalls* calls = nullptr;
};

BrokerConnection::BrokerConnection(TeskModel& model, std::FILE* diagnostics, QObject* parent)
    : QObject(parent), m_feed(model, m_filter, diagnostics), m_reach(std::make_shared<Reach>()) {
    m_reach->calls = &m_calls;
}

BrokerConnection::~BrokerConnection() {
    {
        // Waits for a loading thread that is just posting; one that comes later finds null and
        // drops its result.
        const std::lock_guard lock(m_reach->mutex);
        m_reach->calls = nullptr;
    }
    m_client.reset(); // see the members' order
}

bool BrokerConnection::open(ClientOptions options, TlsFiles files) {
    if (m_opening) {
        return false;
    }
    m_opening = true;
    // Tells attempts apart: if attempt 1 is closed and open() is called again, a late result of 1
    // no longer equals m_attempt, now 2.
    const std::uint64_t attempt = ++m_attempt;
    if (files.empty()) {
        startClient(std::move(options), attempt);
        return true;
    }
    // Never joined: a read stuck on a dead mount must not hold the UI thread up.
    std::thread([this, reach = m_reach, attempt, files = std::move(files),
                 options = std::move(options)]() mutable {
        // Read without the lock, so that a slow disk cannot block the destructor.
        Result<SslContext> tls = newTLSConfig(files.caCert, files.tlsCert, files.tlsKey);
        const std::lock_guard lock(reach->mutex);
        if (reach->calls != nullptr) {
            // Posted under the lock, so the queue cannot go away between the check and the call.
            reach->calls->post(
                [this, attempt, tls = std::move(tls), options = std::move(options)]() mutable {
                    onTlsLoaded(attempt, std::move(options), tls);
                });
        }
    }).detach();
    return true;
}

void BrokerConnection::onTlsLoaded(std::uint64_t attempt, ClientOptions options,
                                   const Result<SslContext>& tls) {
    if (attempt != m_attempt || !m_opening) {
        return;
    }
    if (!tls) {
        m_opening = false;
        emit tlsFailed(fromUtf8(tls.error().message));
        return;
    }
    options.tls = *tls;
    startClient(std::move(options), attempt);
}

void BrokerConnection::startClient(ClientOptions options, std::uint64_t attempt) {
    // A client makes only one attempt, so each open() needs a new one; the assignment destroys the
    // previous client, which disconnects it.
    m_client = std::make_unique<MqttClient>(std::move(options));
    m_client->setLinkHandler(
        [this](bool up) { m_calls.post([this, up] { emit linkChanged(up); }); });
    m_client->connectAsync([this, attempt](Status outcome) {
        // Posted, not handled here: the client runs this callback with its mutex held, and a slot
        // that called back into the client would lock that mutex twice.
        m_calls.post([this, attempt, outcome] { onOutcome(attempt, outcome); });
    });
}

void BrokerConnection::onOutcome(std::uint64_t attempt, const Status& outcome) {
    if (attempt != m_attempt || !m_opening) {
        return;
    }
    m_opening = false;
    if (!outcome) {
        emit failed(fromUtf8(outcome.error().message));
        return;
    }
    emit connected();
    subscribeUplinks();
}

void BrokerConnection::subscribeUplinks() {
    FrameFeed* feed = &m_feed;
    m_client->subscribe(
        kUplinkTopic, 0,
        [feed](std::string_view topic, std::string_view payload) {
            // Runs on the client's network thread, and both views point into its message, so they
            // hold only during this call.
            feed->handleUplink(topic, payload);
        },
        [this](Status subscribed) {
            if (subscribed) {
                return;
            }
            m_calls.post([this, message = fromUtf8(subscribed.error().message)] {
                emit subscribeFailed(message);
            });
        });
}

void BrokerConnection::close() {
    // Makes a result that is already queued count for nothing. The client object stays until the
    // next open() or the destructor.
    m_opening = false;
    if (m_client) {
        m_client->disconnect();
    }
}

Status BrokerConnection::publish(const std::string& topic, std::string_view payload) {
    if (!m_client) {
        return Error{"Not Connected"};
    }
    return m_client->publish(topic, payload, 0, false);
}

} // namespace ambrel
