/*
 * Decodes a payload with the codec of the first matching rule, keeping one compiled script for
 * each path. A script passes three gates on every frame: the file check, which may compile it
 * again, then the compile result, then the pause. The outcome of the call goes back into the
 * script's entry, so rules that name the same file share its time-outs and pauses.
 */
#include "codecs/CodecSet.h"

#include "core/Files.h"

#include <sys/stat.h>

namespace ambrel {
namespace {

// What tells a changed file: its modification time and size.
std::pair<std::int64_t, std::int64_t> fileStamp(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        // Differs from the -1 of an entry never loaded, so a missing file is tried once and its
        // error kept until the file appears.
        return {-2, -2};
    }
    return {static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec,
            static_cast<std::int64_t>(info.st_size)};
}

} // namespace

CodecSet::CodecSet(CodecRules rules) : m_rules(std::move(rules)) {}

CodecSet::~CodecSet() = default;

CodecSet::Script& CodecSet::scriptFor(const std::string& path) {
    Script& script = m_scripts[path];
    const auto now = std::chrono::steady_clock::now();
    if (script.modified != -1 && now - script.checked < kFileCheckInterval) {
        return script;
    }
    script.checked = now;
    const auto [modified, size] = fileStamp(path);
    if (modified != script.modified || size != script.size) {
        // The stamp was taken before compiling, so a file saved in between shows a different one
        // at the next check. A changed file also starts without time-outs or a pause.
        script.modified = modified;
        script.size = size;
        script.codec = ScriptCodec::compileFile(path, m_watchdog);
        script.timeouts = 0;
        script.pause = std::chrono::seconds(0);
        script.pausedUntil = {};
    }
    return script;
}

std::optional<DecodedPayload> CodecSet::decode(std::string_view devEui, int port,
                                               std::string_view payload, WallTime received) {
    const CodecRule* rule = m_rules.match(devEui, port);
    if (rule == nullptr) {
        return std::nullopt;
    }
    if (rule->codec == CodecRule::Codec::CayenneLpp) {
        return decodeCayenneLpp(payload);
    }
    Script& script = scriptFor(rule->scriptPath);
    if (!script.codec) {
        return DecodedPayload::failure("解码器 " + rule->scriptPath +
                                       " 无法使用:" + script.codec.error().message);
    }
    const auto now = std::chrono::steady_clock::now();
    if (now < script.pausedUntil) {
        // Rounded up: 9.2 seconds left reads as 10, and the last moments as 1, not 0.
        const auto left = std::chrono::ceil<std::chrono::seconds>(script.pausedUntil - now);
        return DecodedPayload::failure("解码器 " + rule->scriptPath + " 连续超时,已暂停 " +
                                       std::to_string(left.count()) + " 秒");
    }
    DecodedPayload decoded = (*script.codec)->decode(payload, port, received);
    noteOutcome(script, decoded);
    return decoded;
}

void CodecSet::noteOutcome(Script& script, const DecodedPayload& decoded) {
    // Another kind of error ends the row of time-outs but keeps the pause length, so the next
    // pause still doubles.
    if (decoded.ok() || decoded.errors.front() != ScriptCodec::kTimeoutText) {
        script.timeouts = 0;
        if (decoded.ok()) {
            script.pause = std::chrono::seconds(0);
        }
        return;
    }
    if (++script.timeouts < kTimeoutsBeforePause) {
        return;
    }
    script.timeouts = 0;
    // The pauses run 10, 20, 40, 80, 160 and then 300 seconds, where 320 is capped. With the count
    // back at 0, each takes three more time-outs.
    script.pause =
        script.pause.count() == 0 ? kFirstPause : std::min(script.pause * 2, kLongestPause);
    script.pausedUntil = std::chrono::steady_clock::now() + script.pause;
}

Status CodecSet::checkScript(const std::string& path) {
    CallWatchdog watchdog;
    const auto compiled = ScriptCodec::compileFile(path, watchdog);
    if (!compiled) {
        return compiled.error();
    }
    if (!(*compiled)->decodesUplinks()) {
        return Error{"脚本中没有 decodeUplink、Decoder 或 Decode 函数"};
    }
    return success();
}

} // namespace ambrel
