// Publishes N uplinks of simulated gateways to a broker on loopback as fast as the socket takes
// them: QoS 0 on one plain libmosquitto client, waiting (in select) only when the socket is full.
//
//   bench_publisher <port> <count>
#include "tools/GatewaySimulator.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mosquitto.h>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_publisher <port> <count>\n");
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const long count = std::atol(argv[2]);

    // Made beforehand so that making them costs nothing while publishing.
    ambrel::GatewaySimulator simulator({.gateways = 3, .devices = 500, .malformedEvery = 0});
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
        const auto& [topic, body] = uplinks[static_cast<std::size_t>(i) % uplinks.size()];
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
