#include "live/BrokerConnection.h"

#include "core/QtText.h"

namespace ambrel {

BrokerConnection::BrokerConnection(TeskModel& model, std::FILE* diagnostics, QObject* parent)
    : QObject(parent), m_feed(model, m_filter, diagnostics) {}

BrokerConnection::~BrokerConnection() {
    m_reach.sever(); // a loader stuck on a dead mount finishes on its own
    m_certificateLoader.close(std::chrono::milliseconds(0));
    m_client.reset(); // see the members' order
}

bool BrokerConnection::open(ClientOptions options, TlsFiles files) {
    if (m_opening) {
        return false;
    }
    m_opening = true;
    m_serverAddress = options.serverAddr;
    const std::uint64_t attempt = ++m_attempt;
    if (files.empty()) {
        startClient(std::move(options), attempt);
        return true;
    }
    const bool posted = m_certificateLoader.post([this, reach = m_reach, attempt, files, options] {
        Result<SslContext> tls = newTLSConfig(files.caCert, files.tlsCert, files.tlsKey);
        reach.with([&](QueuedCalls& calls) {
            calls.post([this, attempt, tls = std::move(tls), options]() mutable {
                onTlsLoaded(attempt, std::move(options), tls);
            });
        });
    });
    if (!posted) {
        m_opening = false;
        emit tlsFailed(QStringLiteral("certificate loader is busy"));
    }
    return posted;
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
    m_client = std::make_unique<MqttClient>(std::move(options));
    m_client->setLinkHandler(
        [this](bool up) { m_calls.post([this, up] { emit linkChanged(up); }); });
    m_client->connectAsync([this, attempt](Status outcome) {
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
