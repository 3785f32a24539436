/*
 * Builds JSON uplink bodies from nothing but an index and a device count, so the same pair gives
 * the same text in each run. Varying fields are remainders of the index with different periods,
 * which mixes their combinations without a random generator. One function formats a single body,
 * the other collects them from index 0 on.
 */
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace ambrel::bench {

// The i-th of a stream of realistic uplink bodies (about 340 bytes each): `devices` devices in
// turn, varying gateways, counters, radio figures and payloads, a second gateway for every
// third frame.
inline std::string uplinkSample(int i, int devices = 97) {
    static constexpr const char* kPayloads[] = {"SGVsbG8=", "AQIDBAUGBwg=", "dGVtcD0yMS41",
                                                "AAECAwQFBgcICQoLDA0ODw=="};
    char body[768];
    const int device = i % devices;
    const int second = i % 3 == 0 ? 1 : 0;
    // The counter is the stream's index, so with 97 devices, device 0 sends 0, 97, 194. The long
    // long factor keeps i * 7919 from overflowing int, as it would at i = 300,000.
    int n = std::snprintf(
        body, sizeof body,
        R"({"app":{"moteeui":"00112233%08x","dir":"up","userdata":{"seqno":%d,"port":%d,)"
        R"("payload":"%s"},"motetx":{"freq":%.1f,"modu":"LORA","datr":"SF%dBW125",)"
        R"("codr":"4/5","adr":%s},"gwrx":[{"eui":"a840411d%08x","time":)"
        R"("2024-03-05T14:07:%02d.%06dZ","timefromgateway":false,"chan":%d,"rfch":%d,)"
        R"("rssi":%d,"lsnr":%.1f})",
        device, i, 1 + i % 200, kPayloads[i % 4], 470.3 + (i % 8) * 0.2, 7 + i % 6,
        i % 2 ? "true" : "false", i % 5, i % 60, static_cast<int>((i * 7919LL) % 1000000), i % 8,
        i % 2, -120 + i % 90, -20 + (i % 300) / 10.0);
    // The gateway (i + 1) % 5 differs from the first one's i % 5: frame 9 has gateways 4 and 0.
    if (second) {
        n += std::snprintf(body + n, sizeof body - static_cast<std::size_t>(n),
                           R"(,{"eui":"a840411d%08x","chan":%d,"rssi":%d,"lsnr":%.1f})",
                           (i + 1) % 5, i % 8, -110 + i % 70, -5 + (i % 100) / 10.0);
    }
    std::snprintf(body + n, sizeof body - static_cast<std::size_t>(n), "]}}");
    return body;
}

inline std::vector<std::string> uplinkSamples(int count, int devices = 97) {
    std::vector<std::string> bodies;
    bodies.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        bodies.push_back(uplinkSample(i, devices));
    }
    return bodies;
}

} // namespace ambrel::bench
