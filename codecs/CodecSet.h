#pragma once

#include "codecs/CayenneLpp.h"
#include "codecs/CodecRules.h"
#include "codecs/ScriptCodec.h"

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace ambrel {

// The rules with their codecs ready to run: scripts compiled, and compiled again when their
// file changes on disk (looked at no more than twice a second). A script that keeps running
// out of time is paused for a while, so that it cannot take the time of every other rule. Not
// thread-safe: one set per thread, used on the thread that made it.
class CodecSet {
public:
    static constexpr std::chrono::milliseconds kFileCheckInterval{500};
    // A script that runs out of time on this many frames in a row is paused, first for
    // kFirstPause, then twice as long each time up to kLongestPause, until a frame decodes.
    static constexpr int kTimeoutsBeforePause = 3;
    static constexpr std::chrono::seconds kFirstPause{10};
    static constexpr std::chrono::seconds kLongestPause{300};

    explicit CodecSet(CodecRules rules);
    ~CodecSet();

    // None when no rule matches the frame.
    std::optional<DecodedPayload> decode(std::string_view devEui, int port,
                                         std::string_view payload, WallTime received);
    // Compiles a script as a rule would, for the rules dialog: the reason it is refused.
    static Status checkScript(const std::string& path);

private:
    struct Script {
        Result<std::unique_ptr<ScriptCodec>> codec = Error{"未加载"};
        std::int64_t modified = -1; // of the file compiled, in nanoseconds
        std::int64_t size = -1;
        std::chrono::steady_clock::time_point checked;
        int timeouts = 0; // in a row
        std::chrono::seconds pause{0};
        std::chrono::steady_clock::time_point pausedUntil;
    };
    // Counts a call's time-out; pauses the script after too many in a row.
    static void noteOutcome(Script& script, const DecodedPayload& decoded);
    Script& scriptFor(const std::string& path);

    CodecRules m_rules;
    CallWatchdog m_watchdog;
    std::map<std::string, Script> m_scripts;
};

} // namespace ambrel
