#pragma once

#include "codecs/CodecPackage.h"
#include "codecs/ScriptCodec.h"

#include <string>
#include <vector>

namespace ambrel {

// How one example went.
struct ExampleOutcome {
    CodecExample::Kind kind = CodecExample::Kind::Uplink;
    std::string description;
    bool passed = false;
    // Of a failure: where and how the result differs ("data.speed:期望 33,实际 32"), every one.
    std::vector<std::string> differences;
    // What Ambrel says of a result that is no failure of the codec (an encoder that gives no
    // fPort, which Ambrel needs to send).
    std::vector<std::string> notes;
};

// Runs every example through its script as the makers' validators do (each call bounded as
// decoding is): the example's whole input goes in; its output is compared member by member,
// what it does not name left alone. An example without a recvTime gets kExampleTimeMs.
inline constexpr std::int64_t kExampleTimeMs = 1704067200000; // 2024-01-01T00:00:00Z
std::vector<ExampleOutcome> checkExamples(const CodecPackage& package, CallWatchdog& watchdog);

} // namespace ambrel
