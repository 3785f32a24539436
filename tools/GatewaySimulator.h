#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace ambrel {

struct SimulatorSettings {
    int gateways = 3;
    int devices = 20;
    int malformedEvery = 50; // every n-th body is broken; 0 for none
    unsigned seed = 1;
};

// Makes realistic uplink bodies: per-device frame counters that increase, RSSI and SNR that
// wander, text and binary payloads, now and then two gateways for one frame, and now and then
// a body that does not decode.
class GatewaySimulator {
public:
    explicit GatewaySimulator(SimulatorSettings settings);

    struct Uplink {
        std::string gateway; // for the topic "/gateway/<gateway>/up"
        std::string body;
    };
    Uplink next();

private:
    struct Device {
        std::string eui;
        std::uint32_t counter = 0;
        double rssi = -90;
        double snr = 5;
    };

    std::string payload(const Device& device);

    SimulatorSettings m_settings;
    std::mt19937 m_random;
    std::vector<Device> m_devices;
    std::vector<std::string> m_gateways;
    std::uint64_t m_made = 0;
};

} // namespace ambrel
