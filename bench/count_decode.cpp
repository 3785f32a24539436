// Runs the per-message work of the network thread and RapidJSON's DOM parse over the same
// uplinks, one function each, so that callgrind can count their instructions: a figure that,
// unlike time, does not drift with the load of a shared machine (scripts/bench.sh).
#include "UplinkSamples.h"
#include "frames/UplinkIntake.h"
#include "messages/UplinkMessage.h"

#include <cstdio>
#include <rapidjson/document.h>

namespace {

constexpr int kMessages = 4096;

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
    std::printf("messages %d, decode failures %d, rows %d, RapidJSON failures %d\n", kMessages,
                strictDecode(bodies), intakePath(bodies), rapidJsonDom(bodies));
    return 0;
}
