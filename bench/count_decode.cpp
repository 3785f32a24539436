// Runs the per-message work of the network thread and RapidJSON's DOM parse over the same
// uplinks, one function each, so that callgrind can count their instructions: a figure that,
// unlike time, does not drift with the load of a shared machine (scripts/bench.sh).
#include "UplinkSamples.h"
#include "frames/UplinkIntake.h"
#include "messages/UplinkMessage.h"
#include "tools/GatewaySimulator.h"

#include <cstdio>
#include <rapidjson/document.h>

namespace {

constexpr std::size_t kMessages = 4096;

__attribute__((noinline)) int strictDecode(const std::vector<std::string>& bodies) {
    ambrel::UplinkView payload;
    int failures = 0;
    for (const auto& body : bodies) {
        failures += ambrel::decodeUplink(body, payload).ok() ? 0 : 1;
    }
    return failures;
}

__attribute__((noinline)) int intakePath(const std::vector<std::string>& bodies) {
    ambrel::DeviceFilter filter;
    ambrel::UplinkIntake intake(filter);
    ambrel::FrameBatch batch;
    int rows = 0;
    for (const auto& body : bodies) {
        rows += intake.handleUplink(body, ambrel::WallSeconds(std::chrono::seconds(1709647629)),
                                    batch) == ambrel::IntakeOutcome::Accepted;
    }
    return rows;
}

// Uplink events of one format from the simulator, with their topics: the same devices, rates and
// payloads in each, so that the formats' costs compare.
struct Messages {
    std::vector<std::string> topics;
    std::vector<std::string> bodies;
};

Messages simulated(ambrel::FeedFormat format) {
    ambrel::GatewaySimulator simulator(
        {.gateways = 3, .devices = 100, .malformedEvery = 0, .seed = 5, .format = format});
    Messages messages;
    while (messages.bodies.size() < kMessages) {
        auto uplink = simulator.next();
        if (ambrel::topicFacts(uplink.topic).uplink) {
            messages.topics.push_back(std::move(uplink.topic));
            messages.bodies.push_back(std::move(uplink.body));
        }
    }
    return messages;
}

__attribute__((noinline)) int intakeOf(const Messages& messages) {
    ambrel::DeviceFilter filter;
    ambrel::UplinkIntake intake(filter);
    ambrel::FrameBatch batch;
    int rows = 0;
    for (std::size_t i = 0; i < messages.bodies.size(); ++i) {
        rows += intake.handleUplink(messages.topics[i], messages.bodies[i],
                                    ambrel::WallSeconds(std::chrono::seconds(1709647629)),
                                    batch) == ambrel::IntakeOutcome::Accepted;
    }
    return rows;
}

// One function each, not folded into one by the linker: each returns its own tally.
__attribute__((noinline)) int gatewayIntake(const Messages& messages) {
    return intakeOf(messages) * 3;
}

__attribute__((noinline)) int chirpStackIntake(const Messages& messages) {
    return intakeOf(messages) * 5;
}

__attribute__((noinline)) int thingsStackIntake(const Messages& messages) {
    return intakeOf(messages) * 7;
}

__attribute__((noinline)) int rapidJsonDom(const std::vector<std::string>& bodies) {
    int failures = 0;
    for (const auto& body : bodies) {
        rapidjson::Document document;
        document.Parse(body.data(), body.size());
        failures += document.HasParseError() ? 1 : 0;
    }
    return failures;
}

} // namespace

int main() {
    const auto bodies = ambrel::bench::uplinkSamples(kMessages);
    std::printf("messages %zu, decode failures %d, rows %d, RapidJSON failures %d\n", kMessages,
                strictDecode(bodies), intakePath(bodies), rapidJsonDom(bodies));
    const Messages gateway = simulated(ambrel::FeedFormat::Gateway);
    const Messages chirpStack = simulated(ambrel::FeedFormat::ChirpStack);
    const Messages thingsStack = simulated(ambrel::FeedFormat::ThingsStack);
    std::printf("rows of the simulator's uplinks: gateway format %d, ChirpStack %d, TTS %d\n",
                gatewayIntake(gateway) / 3, chirpStackIntake(chirpStack) / 5,
                thingsStackIntake(thingsStack) / 7);
    return 0;
}
