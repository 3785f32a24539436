#include "broker/BrokerConnection.h"

#include "core/QtText.h"

#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

namespace ambrel {

BrokerConnection::BrokerConnection(TeskModel& model, std::FILE* diagnostics, QObject* parent)
    : QObject(parent), m_feed(model, m_filter, diagnostics) {}

BrokerConnection::~BrokerConnection() {
    m_client.reset(); // see the members' order
}

namespace {

// What the loading task hands back; a QFuture's result must have a default.
struct TlsLoad {
    Result<SslContext> tls = SslContext{};
};

} // namespace

bool BrokerConnection::open(ClientOptions options, TlsFiles files) {
    if (m_opening) {
        return false;
    }
    m_opening = true;
    const std::uint64_t attempt = ++m_attempt;
    if (files.empty()) {
        startClient(std::move(options), attempt);
        return true;
    }
    auto* loading = new QFutureWatcher<TlsLoad>(this);
    QObject::connect(loading, &QFutureWatcherBase::finished, this,
                     [this, loading, attempt, options = std::move(options)]() mutable {
                         loading->deleteLater();
                         Result<SslContext> tls = loading->result().tls;
                         if (attempt != m_attempt || !m_opening) {
                             return;
                         }
                         if (!tls) {
                             m_opening = false;
                             emit tlsFailed(fromUtf8(tls.error().message));
                             return;
                         }
                         options.tls = *std::move(tls);
                         startClient(std::move(options), attempt);
                     });
    loading->setFuture(QtConcurrent::run([files = std::move(files)] {
        return TlsLoad{newTLSConfig(files.caCert, files.tlsCert, files.tlsKey)};
    }));
    return true;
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
        [feed](std::string_view, std::string_view payload) { feed->handleUplink(payload); },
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
