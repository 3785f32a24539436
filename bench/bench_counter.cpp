// The floor: a bare libmosquitto subscriber that only counts the uplinks it receives. Ends when
// it has N or when none came for five seconds, and prints what it received and its CPU time
// from the first message on.
//
//   bench_counter <port> <count>
#include "bench/ProcessCpu.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mosquitto.h>

namespace {

// Handed to the callback as its user data. The callback runs inside mosquitto_loop on the main
// thread, so these fields need no lock.
struct Count {
    long received = 0;
    double cpuAtFirst = 0;
    std::chrono::steady_clock::time_point first;
    std::chrono::steady_clock::time_point last;
};

// Takes the CPU baseline within the first message, so connecting and subscribing stay out of the
// reported figure.
void onMessage(mosquitto*, void* data, const mosquitto_message*) {
    auto* count = static_cast<Count*>(data);
    if (count->received++ == 0) {
        count->cpuAtFirst = ambrel::bench::processCpuMicros();
        count->first = std::chrono::steady_clock::now();
    }
    count->last = std::chrono::steady_clock::now();
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_counter <port> <count>\n");
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const long expected = std::atol(argv[2]);
    Count count;
    mosquitto_lib_init();
    const std::unique_ptr<mosquitto, decltype(&mosquitto_destroy)> client(
        mosquitto_new(nullptr, true, &count), &mosquitto_destroy);
    mosquitto_message_callback_set(client.get(), &onMessage);
    // QoS 0 has no resending, so a lost message stays lost and the loop below needs ways to end
    // short of the expected count.
    if (!client || mosquitto_connect(client.get(), "127.0.0.1", port, 60) != MOSQ_ERR_SUCCESS ||
        mosquitto_subscribe(client.get(), nullptr, "/gateway/+/up", 0) != MOSQ_ERR_SUCCESS) {
        std::fprintf(stderr, "cannot subscribe\n");
        return 1;
    }
    const auto start = std::chrono::steady_clock::now();
    while (count.received < expected) {
        // The 200 ms timeout hands control back without traffic too, so the limits below are still
        // checked.
        if (mosquitto_loop(client.get(), 200, 1) != MOSQ_ERR_SUCCESS) {
            break;
        }
        const auto now = std::chrono::steady_clock::now();
        // Silence counts only once a message has come, so a slow publisher has up to ten minutes
        // to start.
        const bool quiet = count.received > 0 && now - count.last > std::chrono::seconds(5);
        if (quiet || now - start > std::chrono::minutes(10)) {
            break;
        }
    }
    const double cpu = ambrel::bench::processCpuMicros() - count.cpuAtFirst;
    const std::chrono::duration<double> span = count.last - count.first;
    // The first message arrives before the baseline is read, so 1,000 received give 999 measured.
    // A run cut short also prints and returns 0; only the received count tells it apart.
    std::printf("received=%ld\ncpu_us=%.0f\nmeasured=%ld\nseconds=%.3f\n", count.received, cpu,
                count.received - 1, span.count());
    mosquitto_disconnect(client.get());
    mosquitto_lib_cleanup();
    return 0;
}
