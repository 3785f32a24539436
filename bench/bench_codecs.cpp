// Payload codecs: frames per second on one core through the built-in CayenneLPP decoder and
// through a typical vendor decoder in JavaScript (the climate sensor of the tests), as the
// codec worker runs them, numeric values for the chart included.
#include "codecs/CodecSet.h"
#include "codecs/CodecWorker.h"
#include "core/Hex.h"

#include <benchmark/benchmark.h>

namespace {

const ambrel::WallTime kReceived{std::chrono::milliseconds(1765774800000)};

void decodeWith(benchmark::State& state, const ambrel::CodecRule& rule, std::string payload,
                int port) {
    ambrel::CodecSet codecs(ambrel::CodecRules{{rule}});
    for (auto _ : state) {
        auto decoded = codecs.decode("0080000000001000", port, payload, kReceived);
        if (!decoded || !decoded->ok()) {
            state.SkipWithError("the payload did not decode");
            return;
        }
        benchmark::DoNotOptimize(ambrel::numericValues(decoded->data));
    }
    state.counters["frames_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void CayenneLpp(benchmark::State& state) {
    decodeWith(state, {"", std::nullopt, ambrel::CodecRule::Codec::CayenneLpp, ""},
               ambrel::decodeHex("03670110026864057104d2fb2e0000").value(), 1);
}
BENCHMARK(CayenneLpp)->MinTime(1);

void VendorScript(benchmark::State& state) {
    decodeWith(state,
               {"", std::nullopt, ambrel::CodecRule::Codec::Script,
                AMBREL_CODEC_FIXTURES "/climate_decode_uplink.js"},
               ambrel::decodeHex("0109c4550bb8").value(), 1);
}
BENCHMARK(VendorScript)->MinTime(1);

} // namespace
