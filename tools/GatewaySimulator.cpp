/*
 * Simulates devices behind gateways and hands out one message per call of next(). A call picks a
 * device, moves its counter, signal and data rate, takes a waiting answer or makes a payload, and
 * formats the frame as a gateway body or a network server event. Acknowledgements and uplinks held
 * back behind a join wait in m_events, which next() serves before it makes anything new. One mutex
 * guards m_answers and m_events, so answer() may run on another thread; the devices, the random
 * generator and the uplink count have no lock, so next() belongs to a single thread.
 */
#include "tools/GatewaySimulator.h"

#include "json/Base64.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace ambrel {
namespace {

// Two 32-bit halves as 8 lower-case hex digits each: 16 characters and the terminating zero fill
// the 17 bytes. Prefix 0x00800000 and number 0x1000 give "0080000000001000".
std::string eui(std::uint32_t prefix, std::uint32_t number) {
    char text[17];
    std::snprintf(text, sizeof text, "%08x%08x", prefix, number);
    return text;
}

std::string isoTime() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // Both parts come from one clock reading, so the fraction belongs to the second it follows.
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() %
        1000000;
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[40];
    const std::size_t size = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    std::snprintf(text + size, sizeof text - size, ".%06lldZ", static_cast<long long>(micros));
    return text;
}

} // namespace

// At least one device and one gateway exist whatever the settings say, so next() can draw from 0
// to size() - 1 and take remainders by size(). Chatty devices come first and the CayenneLPP ones
// directly after; next() computes its indexes from that order.
GatewaySimulator::GatewaySimulator(SimulatorSettings settings)
    : m_settings(settings), m_random(settings.seed) {
    for (int i = 0; i < std::max(1, settings.devices); ++i) {
        Device device{eui(0x00800000, 0x1000 + static_cast<std::uint32_t>(i))};
        device.sf = std::uniform_int_distribution<>(8, 10)(m_random);
        device.chatty = i < settings.chattyDevices;
        device.cayenne = !device.chatty && i < settings.chattyDevices + settings.cayenneDevices;
        m_devices.push_back(device);
    }
    for (int i = 0; i < std::max(1, settings.gateways); ++i) {
        m_gateways.push_back(eui(0xa840411d, 0x2000 + static_cast<std::uint32_t>(i)));
    }
}

// Channel 1 temperature (0.1 °C), channel 2 humidity (0.5 %), channel 3 analog input (0.01):
// the battery's voltage.
std::string GatewaySimulator::cayennePayload(Device& device) {
    device.temperature =
        std::clamp(device.temperature + std::normal_distribution<>(0, 0.3)(m_random), -10.0, 40.0);
    // Rounded to tenths and sent high byte first: 21.0 °C is 210, bytes 00 D2; -5.0 °C is -50,
    // bytes FF CE in two's complement.
    const auto tenths = static_cast<std::int16_t>(std::lround(device.temperature * 10));
    const auto humidity =
        static_cast<std::uint8_t>(std::uniform_int_distribution<>(80, 120)(m_random));
    // Hundredths of a volt, whatever the name says: 360 at first and one less every 50 frames, so
    // counter 125 gives 360 - 2 = 358. At counter 3000 the remainder is 0 again and the voltage is
    // back at 360.
    const auto millivolts = static_cast<std::int16_t>(360 - device.counter / 50 % 60);
    const auto high = [](std::int16_t value) { return static_cast<char>((value >> 8) & 0xff); };
    const auto low = [](std::int16_t value) { return static_cast<char>(value & 0xff); };
    return {'\x01',
            '\x67',
            high(tenths),
            low(tenths),
            '\x02',
            '\x68',
            static_cast<char>(humidity),
            '\x03',
            '\x02',
            high(millivolts),
            low(millivolts)};
}

std::string GatewaySimulator::payload(Device& device) {
    if (device.chatty) {
        return std::string(51 - 13, 'c'); // the most SF12 carries
    }
    if (device.cayenne) {
        return cayennePayload(device);
    }
    // Even counters send text, odd ones 4 to 12 random bytes, which may include zeros; the length
    // therefore has to come from the string, not from a terminator.
    if (device.counter % 2 == 0) {
        char text[48];
        std::snprintf(text, sizeof text, "temp=%.1f;hum=%d",
                      18.0 + std::uniform_real_distribution<>(0, 8)(m_random),
                      std::uniform_int_distribution<>(30, 70)(m_random));
        return text;
    }
    std::string bytes(static_cast<std::size_t>(std::uniform_int_distribution<>(4, 12)(m_random)),
                      '\0');
    for (char& byte : bytes) {
        byte = static_cast<char>(m_random());
    }
    return bytes;
}

// Every third frame: a faster rate while the margin is good, a slower one while it is poor.
void GatewaySimulator::adaptDataRate(Device& device) {
    // next() calls this before it reads sf, so even the first frame of a chatty device goes out at
    // SF12, not at the rate the constructor drew.
    if (device.chatty) {
        device.sf = 12;
        return;
    }
    if (device.counter % 3 != 0) {
        return;
    }
    // A lower spreading factor is a faster rate. From -12 to -5 dB nothing moves, so small SNR
    // changes do not swing the rate back and forth. With SNR held at 5 dB, SF9 becomes SF8 at
    // counter 3 and SF7 at counter 6, then stays.
    if (device.snr > -5 && device.sf > 7) {
        --device.sf;
    } else if (device.snr < -12 && device.sf < 12) {
        ++device.sf;
    }
}

void GatewaySimulator::answer(const std::string& devEui, int port, std::string payload) {
    const std::lock_guard lock(m_answersMutex);
    // A newer answer replaces the one still waiting, so a device has at most one. The comparison
    // is exact: devEui has to be spelled as eui() writes it, or no frame picks the answer up.
    std::erase_if(m_answers, [&](const Answer& waiting) { return waiting.devEui == devEui; });
    m_answers.push_back({devEui, port, std::move(payload)});
    if (m_settings.format != FeedFormat::Gateway) {
        const bool chirpStack = m_settings.format == FeedFormat::ChirpStack;
        m_events.push_back({m_gateways.front(),
                            serverEvent(devEui, chirpStack ? "txack" : "down/sent", {}),
                            R"({"deviceInfo":{"devEui":")" + devEui + R"("}})"});
    }
}

std::optional<GatewaySimulator::Answer> GatewaySimulator::takeAnswer(const std::string& devEui) {
    const std::lock_guard lock(m_answersMutex);
    const auto found = std::find_if(m_answers.begin(), m_answers.end(), [&](const Answer& waiting) {
        return waiting.devEui == devEui;
    });
    if (found == m_answers.end()) {
        return std::nullopt;
    }
    Answer taken = std::move(*found);
    m_answers.erase(found);
    return taken;
}

std::string GatewaySimulator::downlinkFilter(FeedFormat format) {
    switch (format) {
    case FeedFormat::Gateway:
        return "/gateway/+/down";
    case FeedFormat::ChirpStack:
        return "application/+/device/+/command/down";
    case FeedFormat::ThingsStack:
        return "v3/+/devices/+/down/push";
    }
    return {};
}

std::string GatewaySimulator::deviceOfDownlinkTopic(std::string_view topic) {
    const TopicFacts facts = topicFacts(topic);
    std::string_view device = facts.device;
    // TTS's "eui-0080000000001000" becomes "0080000000001000", the form takeAnswer() compares
    // with; a bare EUI passes unchanged.
    if (device.substr(0, 4) == "eui-") {
        device.remove_prefix(4);
    }
    return std::string(device);
}

// "application/demo/device/<eui>/event/<event>" or "v3/demo@ambrel/devices/eui-<eui>/<event>".
std::string GatewaySimulator::serverEvent(const std::string& eui, std::string_view event,
                                          std::string_view) const {
    if (m_settings.format == FeedFormat::ChirpStack) {
        return "application/demo/device/" + eui + "/event/" + std::string(event);
    }
    // Any format other than ChirpStack ends here; the callers ask for server formats only.
    return "v3/demo@ambrel/devices/eui-" + eui + "/" + std::string(event);
}

GatewaySimulator::Uplink GatewaySimulator::serverUplink(const Frame& frame) const {
    const Device& device = *frame.device;
    const std::string payload = encodeBase64(frame.data);
    const std::string& first = m_gateways[frame.gateway];
    // The next gateway in the list, wrapping at the end: of 3, index 2 is followed by 0. With a
    // single gateway this would be the first again, so next() sets secondGateway only when there
    // are more.
    const std::string& second = m_gateways[(frame.gateway + 1) % m_gateways.size()];
    const int rssi = static_cast<int>(device.rssi);
    char text[1536];
    if (m_settings.format == FeedFormat::ChirpStack) {
        char extra[200] = "";
        if (frame.secondGateway) {
            std::snprintf(
                extra, sizeof extra,
                R"(,{"gatewayId":"%s","uplinkId":%llu,"rssi":%d,"snr":%.1f,"channel":%d})",
                second.c_str(), static_cast<unsigned long long>(m_made) + 1, rssi - 6,
                device.snr - 2, static_cast<int>(m_made % 8));
        }
        // The arguments must follow the placeholders across all the joined pieces. dr runs against
        // the spreading factor: SF12 is 0, SF7 is 5. The frequency is rounded to whole hertz,
        // since 470.3 has no exact binary form and a plain cast could lose one.
        std::snprintf(
            text, sizeof text,
            R"({"deduplicationId":"00000000-0000-4000-8000-%012llu","time":"%s",)"
            R"("deviceInfo":{"tenantId":"demo","applicationId":"demo","applicationName":"演示",)"
            R"("deviceName":"dev-%s","devEui":"%s"},"devAddr":"0000%s","adr":%s,"dr":%d,)"
            R"("fCnt":%u,"fPort":%d,"confirmed":false,"data":"%s","rxInfo":[{"gatewayId":"%s",)"
            R"("uplinkId":%llu,"time":"%s","rssi":%d,"snr":%.1f,"channel":%d,"rfChain":%d,)"
            R"("crcStatus":"CRC_OK"}%s],"txInfo":{"frequency":%lld,"modulation":{"lora":)"
            R"({"bandwidth":125000,"spreadingFactor":%d,"codeRate":"CR_4_5"}}}})",
            static_cast<unsigned long long>(m_made), isoTime().c_str(), device.eui.c_str(),
            device.eui.c_str(), device.eui.substr(12).c_str(), frame.adr ? "true" : "false",
            12 - device.sf, device.counter, frame.port, payload.c_str(), first.c_str(),
            static_cast<unsigned long long>(m_made), isoTime().c_str(), rssi, device.snr,
            static_cast<int>(m_made % 8), static_cast<int>(m_made % 2), extra,
            std::llround(frame.frequency * 1e6), device.sf);
    } else {
        char extra[200] = "";
        if (frame.secondGateway) {
            std::snprintf(extra, sizeof extra,
                          R"(,{"gateway_ids":{"gateway_id":"gw-%s","eui":"%s"},"rssi":%d,)"
                          R"("channel_rssi":%d,"snr":%.1f,"channel_index":%d})",
                          second.c_str(), second.c_str(), rssi - 6, rssi - 6, device.snr - 2,
                          static_cast<int>(m_made % 8));
        }
        std::snprintf(
            text, sizeof text,
            R"({"end_device_ids":{"device_id":"eui-%s","application_ids":)"
            R"({"application_id":"demo"},"dev_eui":"%s","dev_addr":"0000%s"},)"
            R"("received_at":"%s","uplink_message":{"f_port":%d,"f_cnt":%u,"frm_payload":"%s",)"
            R"("rx_metadata":[{"gateway_ids":{"gateway_id":"gw-%s","eui":"%s"},"time":"%s",)"
            R"("rssi":%d,"channel_rssi":%d,"snr":%.1f,"channel_index":%d}%s],)"
            R"("settings":{"data_rate":{"lora":{"bandwidth":125000,"spreading_factor":%d,)"
            R"("coding_rate":"4/5"}},"frequency":"%lld"},"received_at":"%s"}})",
            device.eui.c_str(), device.eui.c_str(), device.eui.substr(12).c_str(),
            isoTime().c_str(), frame.port, device.counter, payload.c_str(), first.c_str(),
            first.c_str(), isoTime().c_str(), rssi, rssi, device.snr, static_cast<int>(m_made % 8),
            extra, device.sf, std::llround(frame.frequency * 1e6), isoTime().c_str());
    }
    return {first, serverEvent(device.eui, "up", {}), text};
}

GatewaySimulator::Uplink GatewaySimulator::next() {
    {
        // Queued events go out first and leave m_made as it is. The block ends the lock before
        // takeAnswer() below, which locks the same mutex and could hang otherwise.
        const std::lock_guard lock(m_answersMutex);
        if (!m_events.empty()) {
            Uplink event = std::move(m_events.front());
            m_events.pop_front();
            return event;
        }
    }
    ++m_made;
    // A chatty device talks in every tenth uplink besides its share, so it is over a 1 % duty
    // cycle within a minute or two at the demo's pace.
    // A CayenneLPP device talks in every tenth as well, so its values chart at once.
    const auto chatty = static_cast<std::size_t>(std::max(0, m_settings.chattyDevices));
    const auto cayenne = static_cast<std::size_t>(std::max(0, m_settings.cayenneDevices));
    const bool chattyTurn = chatty > 0 && m_made % 10 == 0;
    // The check on the sum keeps the index computed below inside m_devices. With 2 chatty and 3
    // CayenneLPP devices, uplink 25 picks 2 + 2 % 3 = 4, the last of the five.
    const bool cayenneTurn =
        cayenne > 0 && chatty + cayenne <= m_devices.size() && m_made % 10 == 5;
    std::size_t chosen = 0;
    if (chattyTurn) {
        chosen = (m_made / 10) % std::min(chatty, m_devices.size());
    } else if (cayenneTurn) {
        chosen = chatty + (m_made / 10) % cayenne;
    } else {
        chosen = std::uniform_int_distribution<std::size_t>(0, m_devices.size() - 1)(m_random);
    }
    Device& device = m_devices[chosen];
    // Counted first, so a first frame has counter 1, which the join below looks for, and
    // adaptDataRate() and payload() see this frame's number.
    ++device.counter;
    device.rssi =
        std::clamp(device.rssi + std::normal_distribution<>(0, 3)(m_random), -125.0, -40.0);
    device.snr = std::clamp(device.snr + std::normal_distribution<>(0, 1)(m_random), -20.0, 12.0);
    const std::size_t gw =
        std::uniform_int_distribution<std::size_t>(0, m_gateways.size() - 1)(m_random);
    adaptDataRate(device);
    const int sf = device.sf;
    const double freq = 470.3 + 0.2 * std::uniform_int_distribution<>(0, 7)(m_random);
    // Taken for good: the answer is gone even when the body is broken below. Without one the port
    // runs from 1 to 4, so counter 7 gives 4 and counter 8 gives 1.
    const std::optional<Answer> answer = takeAnswer(device.eui);
    const int port = answer ? answer->port : 1 + static_cast<int>(device.counter % 4);
    const std::string data = answer ? answer->payload : payload(device);

    if (m_settings.format != FeedFormat::Gateway) {
        const bool second = m_gateways.size() > 1 && m_made % 4 == 0;
        Uplink uplink =
            serverUplink({&device, port, data, freq, device.counter % 3 == 0, gw, second});
        // 0 turns broken bodies off, and testing for it first also keeps the remainder from
        // dividing by zero.
        if (m_settings.malformedEvery > 0 &&
            m_made % static_cast<unsigned>(m_settings.malformedEvery) == 0) {
            uplink.body = uplink.body.substr(0, uplink.body.size() / 2);
        }
        if (device.counter == 1) {
            // A device joins before its first frame: the join event comes first.
            const std::lock_guard lock(m_answersMutex);
            // The uplink waits in the queue for a later call, so this one step of m_made yields
            // two messages. If it was due to be broken, it is already cut.
            m_events.push_back(std::move(uplink));
            return {m_gateways[gw], serverEvent(device.eui, "join", {}),
                    R"({"deviceInfo":{"devEui":")" + device.eui + R"("},"devAddr":"00000001"})"};
        }
        return uplink;
    }

    char head[512];
    // The gwrx array is left open so that a second reception can be added before "]}}" closes the
    // array, the app object and the body.
    std::snprintf(head, sizeof head,
                  R"({"app":{"moteeui":"%s","dir":"up","userdata":{"seqno":%u,"port":%d,)"
                  R"("payload":"%s"},"motetx":{"freq":%.1f,"modu":"LORA","datr":"SF%dBW125",)"
                  R"("codr":"4/5","adr":%s},"gwrx":[{"eui":"%s","time":"%s",)"
                  R"("timefromgateway":false,"chan":%d,"rfch":%d,"rssi":%d,"lsnr":%.1f})",
                  device.eui.c_str(), device.counter, port, encodeBase64(data).c_str(), freq, sf,
                  device.counter % 3 == 0 ? "true" : "false", m_gateways[gw].c_str(),
                  isoTime().c_str(), static_cast<int>(m_made % 8), static_cast<int>(m_made % 2),
                  static_cast<int>(device.rssi), device.snr);
    std::string body = head;
    if (m_gateways.size() > 1 && m_made % 4 == 0) {
        const std::string& second = m_gateways[(gw + 1) % m_gateways.size()];
        char extra[160];
        std::snprintf(extra, sizeof extra, R"(,{"eui":"%s","chan":%d,"rssi":%d,"lsnr":%.1f})",
                      second.c_str(), static_cast<int>(m_made % 8),
                      static_cast<int>(device.rssi) - 6, device.snr - 2);
        body += extra;
    }
    body += "]}}";
    if (m_settings.malformedEvery > 0 &&
        m_made % static_cast<unsigned>(m_settings.malformedEvery) == 0) {
        // A cut body no longer parses; the odd case is complete JSON with a port above the 255
        // that one byte can hold. Multiples of 50 are even and get cut, while a setting of 25
        // gives both kinds: uplink 25 the port, uplink 50 the cut.
        body = m_made % 2 == 0
                   ? body.substr(0, body.size() / 2)
                   : R"({"app":{"moteeui":")" + device.eui + R"(","userdata":{"port":256}}})";
    }
    return {m_gateways[gw], "/gateway/" + m_gateways[gw] + "/up", std::move(body)};
}

} // namespace ambrel
