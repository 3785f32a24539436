#pragma once

#include <cstdint>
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
        std::string gateway; // for the topic "/gateway/<gateway>/up"
        std::string body;
    };
    Uplink next();
    // The device answers a downlink in its next uplink: the downlink's payload, on its port,
    // as a device confirming a setting would. Any thread.
    void answer(const std::string& devEui, int port, std::string payload);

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

    std::string payload(Device& device);
    void adaptDataRate(Device& device);

    SimulatorSettings m_settings;
    std::mt19937 m_random;
    std::vector<Device> m_devices;
    std::vector<std::string> m_gateways;
    std::uint64_t m_made = 0;
    std::mutex m_answersMutex;
    std::vector<Answer> m_answers; // under the mutex
};

} // namespace ambrel
