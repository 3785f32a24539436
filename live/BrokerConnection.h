#pragma once

#include "broker/MqttClient.h"
#include "config/FeedSettings.h"
#include "core/BackgroundWorker.h"
#include "core/HandBack.h"
#include "frames/DeviceFilter.h"
#include "live/FrameFeed.h"

#include <QObject>
#include <QString>
#include <cstdint>
#include <cstdio>
#include <memory>

namespace ambrel {

class TeskModel;

// The window's link to the broker: one MQTT client at a time, subscribed to the uplinks of
// every gateway, with the feed that turns them into table rows and the device filter the feed
// applies. It lives on the UI thread and reports through signals; the window keeps only the
// form, its boxes and its enabled states.
class BrokerConnection : public QObject {
    Q_OBJECT

public:
    static constexpr const char* kUplinkTopic = "/gateway/+/up";

    // What the next attempt subscribes to; the gateway format on kUplinkTopic unless set.
    void setFeed(FeedSettings feed) { m_feedSettings = std::move(feed); }
    const FeedSettings& feedSettings() const { return m_feedSettings; }

    BrokerConnection(TeskModel& model, std::FILE* diagnostics, QObject* parent = nullptr);
    ~BrokerConnection() override;

    // Certificate files to load for an attempt; none when all three are empty.
    struct TlsFiles {
        std::string caCert;
        std::string tlsCert;
        std::string tlsKey;
        bool empty() const { return caCert.empty() && tlsCert.empty() && tlsKey.empty(); }
    };

    // Starts an attempt; does nothing and gives false while one runs. The certificate files are
    // read first, on a worker (they may sit on a slow mount); when they cannot be loaded,
    // tlsFailed says why and no client is created: the system's authorities are never trusted
    // in their place.
    bool open(ClientOptions options, TlsFiles files = {});
    bool isOpening() const { return m_opening; }
    // Leaves the broker: waits for the client's threads at most MqttClient::kDisconnectLimit.
    void close();

    // True while connected, false while reconnecting.
    bool isConnected() const { return m_client && m_client->isConnected(); }
    // QoS 0, not retained.
    Status publish(const std::string& topic, std::string_view payload);

    DeviceFilter& filter() { return m_filter; }
    FrameFeed& feed() { return m_feed; }
    // The client of the last attempt, kept after it failed or was closed.
    const MqttClient* client() const { return m_client.get(); }
    // The address of the last attempt: "host:port", or "ssl://host:port".
    const std::string& serverAddress() const { return m_serverAddress; }

signals:
    // The attempt succeeded; the subscription follows right after.
    void connected();
    // The attempt failed with this description.
    void failed(const QString& description);
    // The certificate files could not be loaded; nothing was attempted.
    void tlsFailed(const QString& description);
    void subscribeFailed(const QString& description);
    // The connection was lost (false) or re-established (true).
    void linkChanged(bool up);

private:
    void onTlsLoaded(std::uint64_t attempt, ClientOptions options, const Result<SslContext>& tls);
    void startClient(ClientOptions options, std::uint64_t attempt);
    void onOutcome(std::uint64_t attempt, const Status& outcome);
    void subscribeUplinks();

    // Members are destroyed bottom-up: the client goes first, so its network thread has stopped
    // calling the feed before the feed and the filter it reads go away.
    FeedSettings m_feedSettings;
    DeviceFilter m_filter;
    FrameFeed m_feed;
    HandBack<BrokerConnection> m_handBack{this}; // from the client's and the loader's threads
    BackgroundWorker m_certificateLoader;
    std::uint64_t m_attempt = 0; // tells a stale outcome from the current one
    bool m_opening = false;
    std::string m_serverAddress;
    std::unique_ptr<MqttClient> m_client;
};

} // namespace ambrel
