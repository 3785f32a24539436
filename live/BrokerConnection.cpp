/*
 * Takes a broker attempt from its options to the uplink subscription: certificate files, if named,
 * load on a worker, then a client connects, and a good outcome leads to the subscription. Load and
 * connect results return through m_handBack with their attempt number, so a stale one can be told
 * apart. Uplink payloads skip that hop and go to the feed directly.
 */
#include "live/BrokerConnection.h"

#include "core/QtText.h"

namespace ambrel {

BrokerConnection::BrokerConnection(TeskModel& model, std::FILE* diagnostics, QObject* parent)
    : QObject(parent), m_feed(model, m_filter, diagnostics) {}

BrokerConnection::~BrokerConnection() {
    m_handBack.sever(); // a loader stuck on a dead mount finishes on its own
    m_certificateLoader.close(std::chrono::milliseconds(0));
    m_client.reset(); // see the members' order
}

bool BrokerConnection::open(ClientOptions options, TlsFiles files) {
    if (m_opening) {
        return false;
    }
    m_opening = true;
    m_serverAddress = options.serverAddr;
    // Raised before either path below: if attempt 1 is closed and attempt 2 opened, a late result
    // carrying 1 no longer matches.
    const std::uint64_t attempt = ++m_attempt;
    if (files.empty()) {
        startClient(std::move(options), attempt);
        return true;
    }
    const bool posted = m_handBack.run(
        m_certificateLoader,
        [files] { return newTLSConfig(files.caCert, files.tlsCert, files.tlsKey); },
        [attempt, options](BrokerConnection& connection, Result<SslContext> tls) {
            connection.onTlsLoaded(attempt, options, tls);
        });
    if (!posted) {
        // Without this reset a refused load would make later calls to open return false.
        m_opening = false;
        emit tlsFailed(QStringLiteral("certificate loader is busy"));
    }
    return posted;
}

void BrokerConnection::onTlsLoaded(std::uint64_t attempt, ClientOptions options,
                                   const Result<SslContext>& tls) {
    // Both tests are needed: close() clears m_opening but keeps the number, while a reopened
    // connection has m_opening set again under a new number.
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
    // The new client is built before the assignment destroys the previous one.
    m_client = std::make_unique<MqttClient>(std::move(options));
    m_client->setLinkHandler([this](bool up) {
        m_handBack.post([up](BrokerConnection& c) { emit c.linkChanged(up); });
    });
    m_client->connectAsync([this, attempt](Status outcome) {
        m_handBack.post([attempt, outcome](BrokerConnection& c) { c.onOutcome(attempt, outcome); });
    });
}

void BrokerConnection::onOutcome(std::uint64_t attempt, const Status& outcome) {
    if (attempt != m_attempt || !m_opening) {
        return;
    }
    // Cleared before the signals, so a slot on failed can call open again at once.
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
        m_feedSettings.topicFilter, 0,
        [feed](std::string_view topic, std::string_view payload) {
            feed->handleUplink(topic, payload);
        },
        [this](Status subscribed) {
            if (subscribed) {
                return;
            }
            m_handBack.post([message = fromUtf8(subscribed.error().message)](BrokerConnection& c) {
                emit c.subscribeFailed(message);
            });
        });
}

void BrokerConnection::close() {
    m_opening = false;
    if (m_client) {
        m_client->disconnect();
    }
}

Status BrokerConnection::publish(const std::string& topic, std::string_view payload) {
    // Null until an attempt gets past its certificate files; after close() the client is still
    // there and gives the status itself.
    if (!m_client) {
        return Error{"Not Connected"};
    }
    return m_client->publish(topic, payload, 0, false);
}

} // namespace ambrel
