#pragma once

#include "messages/FeedFormat.h"

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace ambrel {

struct SimulatorSettings {
    int gateways = 3;
    int devices = 20;
    int malformedEvery = 50; // every n-th body is broken; 0 for none
    unsigned seed = 1;
    // The first n devices talk too much: SF12 and the longest payload, far over a 1 % duty
    // cycle at any rate a demo runs.
    int chattyDevices = 0;
    // The messages' format: the gateways' own, or a network server's events (an uplink event
    // per frame, a join before a device's first frame, an acknowledgement of each downlink).
    FeedFormat format = FeedFormat::Gateway;
    // The n devices after the chatty ones send CayenneLPP: a temperature that drifts, a
    // humidity and a battery voltage.
    int cayenneDevices = 0;
};

// Makes realistic uplink bodies: per-device frame counters that increase, RSSI and SNR that
// wander, spreading factors that ADR moves down while the link is good and up when it is not,
// text and binary payloads, now and then two gateways for one frame, and now and then a body
// that does not decode. A downlink is answered in the device's next uplink.
class GatewaySimulator {
public:
    explicit GatewaySimulator(SimulatorSettings settings);

    struct Uplink {
        std::string gateway; // the first reception's
        std::string topic;   // "/gateway/<gateway>/up", or the server's event topic
        std::string body;
    };
    Uplink next();
    // The device answers a downlink in its next uplink: the downlink's payload, on its port,
    // as a device confirming a setting would; a network server acknowledges it at once. Any
    // thread.
    void answer(const std::string& devEui, int port, std::string payload);

    // The topic a network server takes downlinks on, for the format: none for the gateways'.
    static std::string downlinkFilter(FeedFormat format);
    // The device EUI a server's downlink topic names (ChirpStack's EUI, TTS's device id, which
    // the simulator makes "eui-<EUI>").
    static std::string deviceOfDownlinkTopic(std::string_view topic);

private:
    struct Answer {
        std::string devEui;
        int port = 0;
        std::string payload;
    };
    // The answer waiting for the device, taken once.
    std::optional<Answer> takeAnswer(const std::string& devEui);

    struct Device {
        std::string eui;
        std::uint32_t counter = 0;
        double rssi = -90;
        double snr = 5;
        int sf = 12;         // moved by ADR
        bool chatty = false; // SF12 and long payloads
        bool cayenne = false;
        double temperature = 21; // °C, of a CayenneLPP device
    };

    std::string cayennePayload(Device& device);
    // A frame's uplink in a network server's format.
    struct Frame {
        const Device* device = nullptr;
        int port = 0;
        std::string data;
        double frequency = 0; // MHz
        bool adr = false;
        std::size_t gateway = 0;
        bool secondGateway = false;
    };
    Uplink serverUplink(const Frame& frame) const;
    std::string serverEvent(const std::string& eui, std::string_view event,
                            std::string_view body) const;

    std::string payload(Device& device);
    void adaptDataRate(Device& device);

    SimulatorSettings m_settings;
    std::mt19937 m_random;
    std::vector<Device> m_devices;
    std::vector<std::string> m_gateways;
    std::uint64_t m_made = 0;
    std::mutex m_answersMutex;
    std::vector<Answer> m_answers; // under the mutex
    std::deque<Uplink> m_events;   // joins and acknowledgements, sent before the next uplink
};

} // namespace ambrel
