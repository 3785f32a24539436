#pragma once

#include "broker/MqttClient.h"
#include "capture/CaptureRecorder.h"
#include "config/Config.h"
#include "config/FeedSettings.h"
#include "downlink/Downlink.h"
#include "downlink/ServerDownlink.h"
#include "frames/DeviceFilter.h"
#include "frames/Tesk.h"
#include "frames/UplinkIntake.h"

#include <QObject>
#include <atomic>
#include <memory>
#include <mutex>

namespace ambrel {

// The uplinks of every gateway, live: the client's network thread decodes each message into a
// row and parks it, and says so (arrived) when the first row since the last take is parked; the
// owner's thread takes what arrived. A lost connection and its return are said too (the client
// reconnects by itself). A recorder, when there is one, gets every message as received.
class LiveReceiver : public QObject {
    Q_OBJECT

public:
    LiveReceiver() = default;
    ~LiveReceiver() override;
    LiveReceiver(const LiveReceiver&) = delete;
    LiveReceiver& operator=(const LiveReceiver&) = delete;

    // Connects with the settings (TLS and mutual TLS as they say) and subscribes to the uplinks.
    // The errors are those the window shows after "连接失败:".
    Status connect(const Config& conf, const std::string& password, const FeedSettings& feed);
    void setRecorder(std::shared_ptr<CaptureRecorder> recorder) {
        m_recorder = std::move(recorder);
    }
    // Publishes bytes a codec made as the window's send area would (hex, its token and topic).
    Status publish(const BytesDownlink& down);
    // Swaps what arrived since the last call into `taken`, whose storage (emptied) the network
    // thread then fills: two batches go back and forth, so neither grows afresh each turn.
    void take(FrameBatch& taken);
    std::uint64_t undecodable() const { return m_undecodable.load(); }
    // No signal comes once it has returned.
    void disconnect();

signals:
    void arrived();
    void linkChanged(bool up);

private:
    void receive(std::string_view topic, std::string_view body);

    DeviceFilter m_everyDevice;
    UplinkIntake m_intake{m_everyDevice, RawBody::Dropped}; // network thread only
    DeviceDirectory m_directory;
    FeedFormat m_format = FeedFormat::Gateway;
    std::shared_ptr<CaptureRecorder> m_recorder;
    std::unique_ptr<MqttClient> m_client;
    TokenGenerator m_tokens;
    std::mutex m_mutex;
    FrameBatch m_arrived; // under the mutex
    std::atomic<std::uint64_t> m_undecodable{0};
};

} // namespace ambrel
