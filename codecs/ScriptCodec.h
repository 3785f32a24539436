#pragma once

#include "core/Result.h"
#include "core/Sanitizers.h"
#include "core/Time.h"
#include "messages/DecodedPayload.h"

#include <QJSValue>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

class QJSEngine;

namespace ambrel {

// Interrupts a script call that runs past its time, or that makes the process grow by more
// than kCallMemoryLimit while it runs (looked at every kMemoryPoll once a call has run that
// long): a thread of its own that waits for each armed call's deadline.
class CallWatchdog {
public:
    static constexpr std::size_t kCallMemoryLimit = 128 * 1024 * 1024;
    static constexpr std::chrono::milliseconds kMemoryPoll{10};
    enum class Outcome { InTime, Late, OverMemory };

    CallWatchdog();
    ~CallWatchdog();
    CallWatchdog(const CallWatchdog&) = delete;
    CallWatchdog& operator=(const CallWatchdog&) = delete;

    // Interrupts `engine` unless disarm() comes within `limit`.
    void arm(QJSEngine* engine, std::chrono::milliseconds limit);
    // Whether the call ended by itself, or was interrupted and why.
    Outcome disarm();

private:
    void run();

    std::mutex m_mutex;
    std::condition_variable m_changed;
    QJSEngine* m_engine = nullptr;
    std::chrono::steady_clock::time_point m_deadline;
    std::optional<std::size_t> m_baseline; // the process's resident bytes early in the call
    Outcome m_outcome = Outcome::InTime;
    bool m_stopping = false;
    std::thread m_thread;
};

// What a script's encodeDownlink made of the data it was given: the bytes and port to send,
// or the errors that stopped it.
struct EncodedDownlink {
    std::string bytes;
    int port = 0; // 0: the encoder gave none
    std::vector<std::string> warnings;
    std::vector<std::string> errors;
    std::vector<std::string> logs;
    // Ambrel's remarks on the result, apart from the codec's own warnings.
    std::vector<std::string> notes;

    bool ok() const { return errors.empty(); }
};

// How long one call of a script may run. Under the sanitizers a script runs ten times slower and
// more: the scripts that are in time in a real build stay in time, also on a busy machine.
#if defined(AMBREL_ADDRESS_SANITIZER) || defined(AMBREL_THREAD_SANITIZER)
inline constexpr std::chrono::milliseconds kScriptCallLimit{1000};
#else
inline constexpr std::chrono::milliseconds kScriptCallLimit{100};
#endif

// A payload codec in the LoRa Alliance payload codec API form (TS013): a JavaScript file that
// defines decodeUplink(input) with input {bytes, fPort, recvTime, variables} giving
// {data, warnings, errors}, or one of the older Decoder(bytes, port) and
// Decode(fPort, bytes, variables) giving the data itself; and for downlinks
// encodeDownlink({data, variables}) giving {bytes, fPort, warnings, errors} and
// decodeDownlink({bytes, fPort, recvTime, variables}) giving {data, warnings, errors}.
// Run by Qt's engine, which offers the script nothing beyond the language (no files, network
// or processes); console.log lines are kept with the result. Every call starts from the
// script's state right after loading, as network servers run codecs: a script's top level runs
// afresh for each call, and globals a call made are removed after it. Every call is bounded in
// time. Used on the thread that compiled it.
class ScriptCodec {
public:
    static constexpr std::chrono::milliseconds kCallLimit = kScriptCallLimit;
    static constexpr std::size_t kMaxResultBytes = 64 * 1024;
    static constexpr std::size_t kMaxPayloadBytes = 64 * 1024;
    static constexpr std::size_t kMaxLogLines = 50;
    static constexpr std::size_t kMaxScriptBytes = 4 * 1024 * 1024;
    static constexpr const char* kTimeoutText = "解码超时";
    static constexpr const char* kMemoryText = "解码内存超限";
    // What one request of a script (an array, a string, a buffer) may take: more is refused
    // before the engine allocates it.
    static constexpr std::size_t kMaxRequestBytes = 64 * 1024 * 1024;

    // Compiles the script; an error says which line ("第 3 行:…"), or that it defines none of
    // the codec functions.
    static Result<std::unique_ptr<ScriptCodec>>
    compile(const std::string& source, const std::string& fileName, CallWatchdog& watchdog);
    // Reads a script file (a regular file of at most kMaxScriptBytes) and compiles it.
    static Result<std::unique_ptr<ScriptCodec>> compileFile(const std::string& path,
                                                            CallWatchdog& watchdog);
    ~ScriptCodec();
    ScriptCodec(const ScriptCodec&) = delete;
    ScriptCodec& operator=(const ScriptCodec&) = delete;

    bool decodesUplinks() const { return m_shape.has_value(); }
    bool encodesDownlinks() const { return m_hasEncoder; }
    bool decodesDownlinks() const { return m_hasDownlinkDecoder; }

    DecodedPayload decode(std::string_view bytes, int port, WallTime received);
    // `data` is the JSON the script's encodeDownlink gets as input.data.
    EncodedDownlink encodeDownlink(std::string_view data);
    // `input` is the JSON of the script's whole input ({data, variables, …}), as a maker's
    // example gives it.
    EncodedDownlink encodeDownlinkInput(std::string_view input);
    DecodedPayload decodeDownlink(std::string_view bytes, int port, WallTime received);

private:
    enum class Shape { DecodeUplink, Decoder, Decode };
    ScriptCodec(std::unique_ptr<QJSEngine> engine, CallWatchdog& watchdog);

    // Calls the script's function `name` from a fresh state, within the limit; an error when it
    // throws or runs out of time.
    Result<QJSValue> call(const QString& name, const QJSValueList& arguments);
    // Runs script code under the watchdog: `lateText` when it ran past kCallLimit, the script's
    // error when it threw.
    Result<QJSValue> guarded(const std::function<QJSValue()>& run, const char* lateText);
    QJSValue byteArray(std::string_view bytes);
    QJSValue payloadInput(std::string_view bytes, int port, WallTime received);
    // The {data, warnings, errors} of decodeUplink or decodeDownlink, as a DecodedPayload.
    DecodedPayload decoded(const Result<QJSValue>& result, bool wrapped, const char* function);
    EncodedDownlink encode(QJSValue input);
    std::vector<std::string> takeLogs();
    void giveMemoryBack();

    std::unique_ptr<QJSEngine> m_engine;
    CallWatchdog& m_watchdog;
    std::optional<Shape> m_shape;
    QString m_uplinkFunction;
    int m_lastLine = 1;          // of the script, for its errors
    bool m_mayAddGlobals = true; // so the globals are looked at after each call
    bool m_hasEncoder = false;
    bool m_hasDownlinkDecoder = false;
    QJSValue m_factory; // runs the script's top level; gives its functions
    QJSValue m_forget;  // removes the globals a call made
    QJSValue m_run;     // calls a function of the script from a fresh state
    QJSValue m_parse;
    QJSValue m_console;
};

} // namespace ambrel
