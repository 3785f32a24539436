/*
 * Turns downlink JSON into bytes with the scripts a codec rule names, then decodes those bytes
 * again where a decoder can be had. The path runs from choosing the two scripts, through compiling
 * and running the encoder, to the trip back. Whatever stops the encoding ends up in
 * encoded.errors, while a decoder that is absent or does not compile only leaves decodedBack
 * empty.
 */
#include "codecs/DownlinkEncoding.h"

#include "codecs/CodecPackage.h"

namespace ambrel {
namespace {

// The scripts that encode and decode downlinks for a rule: its package's, or its own script.
Result<std::pair<std::string, std::string>> downlinkScripts(const CodecRule& rule) {
    if (rule.codec != CodecRule::Codec::Script) {
        return Error{"CayenneLPP 规则没有下行编码器"};
    }
    // Equal paths are the sign by which encodeDownlinkWith reuses the compiled encoder for the way
    // back.
    if (rule.packagePath.empty()) {
        return std::pair{rule.scriptPath, rule.scriptPath};
    }
    const auto package = readCodecPackage(rule.packagePath);
    if (!package) {
        return package.error();
    }
    if (package->downlinkEncoder.empty()) {
        return Error{rule.packagePath + " 中没有 downlinkEncoder"};
    }
    return std::pair{package->downlinkEncoder, package->downlinkDecoder};
}

} // namespace

DownlinkEncoding encodeDownlinkWith(const CodecRule& rule, std::string_view data,
                                    CallWatchdog& watchdog) {
    DownlinkEncoding draft;
    const auto scripts = downlinkScripts(rule);
    if (!scripts) {
        draft.encoded.errors.push_back(scripts.error().message);
        return draft;
    }
    const auto encoder = ScriptCodec::compileFile(scripts->first, watchdog);
    if (!encoder) {
        draft.encoded.errors.push_back(scripts->first + ":" + encoder.error().message);
        return draft;
    }
    draft.encoded = (*encoder)->encodeDownlink(data);
    if (!draft.encoded.ok() || scripts->second.empty()) {
        return draft;
    }
    // This placeholder is never read: `other` counts only when the paths differ, and then
    // compileFile has replaced it.
    Result<std::unique_ptr<ScriptCodec>> other = Error{"同一脚本"};
    if (scripts->second != scripts->first) {
        other = ScriptCodec::compileFile(scripts->second, watchdog);
    }
    ScriptCodec* back = scripts->second == scripts->first ? encoder->get()
                        : other                           ? other->get()
                                                          : nullptr;
    if (back != nullptr && back->decodesDownlinks()) {
        draft.decodedBack =
            back->decodeDownlink(draft.encoded.bytes, draft.encoded.port, wallNow());
    }
    return draft;
}

} // namespace ambrel
