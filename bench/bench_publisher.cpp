// Publishes N uplinks of simulated gateways to a broker on loopback as fast as the socket takes
// them: QoS 0 on one plain libmosquitto client, waiting (in select) only when the socket is full.
// With a rate, it sleeps between messages to keep to that many per second instead. With
// --new-devices every uplink comes from a device not heard before (its EUI is the message's
// number), as a network-wide feed looks when it starts; with --devices D the uplinks come from D
// devices in turn (500 unless told).
//
//   bench_publisher <port> <count> [rate] [--new-devices] [--devices D]
#include "tools/GatewaySimulator.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mosquitto.h>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

// Gives the body's device the EUI "01" followed by the number's 14 hex digits.
void renameDevice(std::string& body, long number) {
    constexpr std::string_view key = R"("moteeui":")";
    const std::size_t at = body.find(key);
    if (at == std::string::npos || at + key.size() + 16 > body.size()) {
        return;
    }
    char eui[24];
    std::snprintf(eui, sizeof eui, "01%014lx",
                  static_cast<unsigned long>(number) & 0xffffffffffffffUL);
    body.replace(at + key.size(), 16, eui, 16);
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> positional;
    bool newDevices = false;
    int devices = 500;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--new-devices") {
            newDevices = true;
        } else if (std::string(argv[i]) == "--devices" && i + 1 < argc) {
            devices = std::max(1, std::atoi(argv[++i]));
        } else {
            positional.emplace_back(argv[i]);
        }
    }
    if (positional.size() != 2 && positional.size() != 3) {
        std::fprintf(
            stderr, "usage: bench_publisher <port> <count> [rate] [--new-devices] [--devices D]\n");
        return 2;
    }
    const int port = std::atoi(positional[0].c_str());
    const long count = std::atol(positional[1].c_str());
    const long rate = positional.size() == 3 ? std::atol(positional[2].c_str()) : 0;
    const auto pause = rate > 0 ? std::chrono::nanoseconds(std::chrono::seconds(1)) / rate
                                : std::chrono::nanoseconds(0);
    auto due = std::chrono::steady_clock::now();

    // Made beforehand so that making them costs nothing while publishing.
    ambrel::GatewaySimulator simulator({.gateways = 3, .devices = devices, .malformedEvery = 0});
    std::vector<std::pair<std::string, std::string>> uplinks;
    for (int i = 0; i < 8192; ++i) {
        auto uplink = simulator.next();
        uplinks.emplace_back("/gateway/" + uplink.gateway + "/up", std::move(uplink.body));
    }

    mosquitto_lib_init();
    const std::unique_ptr<mosquitto, decltype(&mosquitto_destroy)> client(
        mosquitto_new(nullptr, true, nullptr), &mosquitto_destroy);
    if (!client || mosquitto_connect(client.get(), "127.0.0.1", port, 60) != MOSQ_ERR_SUCCESS) {
        std::fprintf(stderr, "cannot connect\n");
        return 1;
    }
    long long bytes = 0;
    for (long i = 0; i < count; ++i) {
        if (rate > 0) {
            // Due times drift in whole milliseconds at most: sleeping per message would cost
            // more than the message.
            if (i % 64 == 0) {
                std::this_thread::sleep_until(due);
            }
            due += pause;
        }
        auto& [topic, body] = uplinks[static_cast<std::size_t>(i) % uplinks.size()];
        if (newDevices) {
            renameDevice(body, i);
        }
        bytes += static_cast<long long>(body.size());
        const int rc = mosquitto_publish(client.get(), nullptr, topic.c_str(),
                                         static_cast<int>(body.size()), body.data(), 0, false);
        if (rc != MOSQ_ERR_SUCCESS) {
            std::fprintf(stderr, "publish: %s\n", mosquitto_strerror(rc));
            return 1;
        }
        // What the socket did not take waits in the client; let it drain before adding more.
        while (mosquitto_want_write(client.get())) {
            if (mosquitto_loop(client.get(), 1000, 1) != MOSQ_ERR_SUCCESS) {
                std::fprintf(stderr, "connection lost\n");
                return 1;
            }
        }
    }
    mosquitto_disconnect(client.get());
    mosquitto_loop(client.get(), 100, 1);
    mosquitto_lib_cleanup();
    std::printf("published=%ld\nbody_bytes=%lld\n", count, bytes);
    return 0;
}
