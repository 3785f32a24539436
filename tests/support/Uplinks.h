/*
 * Builds the JSON text of a device uplink from a plain struct, so a test sets the fields it cares
 * about and the rest stay out. uplinkBody() joins strings by hand and escapes nothing, so text
 * fields must already be valid between JSON quotes. secondsAt() supplies matching reception times.
 */
#pragma once

#include "core/Time.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ambrel::testing {

struct GatewayReception {
    std::string eui;
    std::int64_t rssi = 0;
    std::optional<double> lsnr;
};

// The members of an uplink body that tests vary; absent ones are left out of the body.
struct UplinkSpec {
    std::string devEui = "0102030405060708";
    std::optional<std::uint32_t> seqno;
    std::optional<int> port;
    std::optional<std::string> payloadBase64;
    std::optional<double> freq;
    std::vector<GatewayReception> gateways;
};

// A reception time of whole seconds since the epoch.
inline WallTime secondsAt(std::int64_t seconds) {
    return WallTime(std::chrono::seconds(seconds));
}

// to_chars without a precision gives the shortest text that reads back as the same double,
// whatever the locale: 868.1 stays 868.1.
inline std::string number(double value) {
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return {text, end};
}

// A compact uplink body with the members in the order gateways send them.
inline std::string uplinkBody(const UplinkSpec& spec) {
    std::string body = R"({"app":{"moteeui":")" + spec.devEui + '"';
    // One set member is enough to open userdata. add() puts commas only between members present,
    // so seqno 7 and port 2 give "seqno":7,"port":2.
    if (spec.seqno || spec.port || spec.payloadBase64) {
        std::string members;
        const auto add = [&members](const std::string& member) {
            members += members.empty() ? member : "," + member;
        };
        if (spec.seqno) {
            add(R"("seqno":)" + std::to_string(*spec.seqno));
        }
        if (spec.port) {
            add(R"("port":)" + std::to_string(*spec.port));
        }
        if (spec.payloadBase64) {
            add(R"("payload":")" + *spec.payloadBase64 + '"');
        }
        body += R"(,"userdata":{)" + members + '}';
    }
    if (spec.freq) {
        body += R"(,"motetx":{"freq":)" + number(*spec.freq) + '}';
    }
    if (!spec.gateways.empty()) {
        body += R"(,"gwrx":[)";
        for (std::size_t i = 0; i < spec.gateways.size(); ++i) {
            const GatewayReception& g = spec.gateways[i];
            body += (i == 0 ? "" : ",") + std::string(R"({"eui":")") + g.eui + R"(","rssi":)" +
                    std::to_string(g.rssi);
            if (g.lsnr) {
                body += R"(,"lsnr":)" + number(*g.lsnr);
            }
            body += '}';
        }
        body += ']';
    }
    // The first brace closes app, which holds userdata, motetx and gwrx alike; the second closes
    // the body.
    return body + "}}";
}

} // namespace ambrel::testing
