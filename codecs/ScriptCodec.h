#pragma once

#include "codecs/DecodedPayload.h"
#include "core/Result.h"
#include "core/Time.h"

#include <QJSValue>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

class QJSEngine;

namespace ambrel {

// Interrupts a script call that runs past its limit: a thread of its own that waits for each
// armed call's deadline.
class CallWatchdog {
public:
    CallWatchdog();
    ~CallWatchdog();
    CallWatchdog(const CallWatchdog&) = delete;
    CallWatchdog& operator=(const CallWatchdog&) = delete;

    // Interrupts `engine` unless disarm() comes within `limit`.
    void arm(QJSEngine* engine, std::chrono::milliseconds limit);
    // True when the call ran out of time.
    bool disarm();

private:
    void run();

    std::mutex m_mutex;
    std::condition_variable m_changed;
    QJSEngine* m_engine = nullptr;
    std::chrono::steady_clock::time_point m_deadline;
    bool m_fired = false;
    bool m_stopping = false;
    std::thread m_thread;
};

// A payload codec in the LoRa Alliance payload codec API form (TS013): a JavaScript file that
// defines decodeUplink(input) with input {bytes, fPort, recvTime, variables} giving
// {data, warnings, errors}, or one of the older Decoder(bytes, port) and
// Decode(fPort, bytes, variables) giving the data itself. Run by Qt's engine, which offers the
// script nothing beyond the language (no files, network or processes); console.log lines are
// kept with the result. Every call is bounded in time. Used on the thread that compiled it.
class ScriptCodec {
public:
    static constexpr std::chrono::milliseconds kCallLimit{100};
    static constexpr std::size_t kMaxResultBytes = 64 * 1024;
    static constexpr std::size_t kMaxPayloadBytes = 64 * 1024;
    static constexpr std::size_t kMaxLogLines = 50;

    // Compiles the script; an error says which line ("第 3 行:…"), or that it defines none of
    // the three functions.
    static Result<std::unique_ptr<ScriptCodec>>
    compile(const std::string& source, const std::string& fileName, CallWatchdog& watchdog);
    ~ScriptCodec();
    ScriptCodec(const ScriptCodec&) = delete;
    ScriptCodec& operator=(const ScriptCodec&) = delete;

    DecodedPayload decode(std::string_view bytes, int port, WallTime received);

private:
    enum class Shape { DecodeUplink, Decoder, Decode };
    ScriptCodec(std::unique_ptr<QJSEngine> engine, CallWatchdog& watchdog);

    // Calls `function` within the limit; an error when it throws or runs out of time.
    Result<QJSValue> call(const QJSValue& function, const QJSValueList& arguments);
    // Runs script code under the watchdog: `lateText` when it ran past kCallLimit, the script's
    // error when it threw.
    Result<QJSValue> guarded(const std::function<QJSValue()>& run, const char* lateText);
    std::vector<std::string> takeLogs();

    std::unique_ptr<QJSEngine> m_engine;
    CallWatchdog& m_watchdog;
    Shape m_shape = Shape::DecodeUplink;
    QJSValue m_function;
    QJSValue m_stringify;
    QJSValue m_console;
};

} // namespace ambrel
