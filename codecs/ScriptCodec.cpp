#include "codecs/ScriptCodec.h"

#include <QDateTime>
#include <QJSEngine>
#include <QString>

namespace ambrel {
namespace {

// A console that keeps what the script writes, for the frame's details. It never throws: an
// error here would be reported with a line of this text, not of the user's script.
constexpr const char* kPrelude = R"(
var console = (function () {
    var lines = [];
    function show(a) {
        try {
            return typeof a === "object" ? JSON.stringify(a) : String(a);
        } catch (e) {
            return "[无法显示:" + e.message + "]";
        }
    }
    function keep(level) {
        return function () {
            var parts = [];
            for (var i = 0; i < arguments.length; ++i) {
                parts.push(show(arguments[i]));
            }
            if (lines.length < 1000) {
                lines.push(level + parts.join(" "));
            }
        };
    }
    return { log: keep(""), info: keep(""), debug: keep(""), warn: keep("警告:"),
             error: keep("错误:"), _take: function () { var l = lines; lines = []; return l; } };
})();
)";

std::string text(const QString& value) {
    return value.toStdString();
}

// "第 N 行:TypeError: …" from an error value.
std::string errorText(const QJSValue& error) {
    const int line = error.property(QStringLiteral("lineNumber")).toInt();
    const std::string message = text(error.toString());
    return line > 0 ? "第 " + std::to_string(line) + " 行:" + message : message;
}

std::vector<std::string> strings(const QJSValue& list) {
    std::vector<std::string> out;
    if (!list.isArray()) {
        return out;
    }
    const int length = list.property(QStringLiteral("length")).toInt();
    for (int i = 0; i < length && i < 100; ++i) {
        out.push_back(text(list.property(static_cast<quint32>(i)).toString()));
    }
    return out;
}

bool isPlainObject(const QJSValue& value) {
    return value.isObject() && !value.isArray() && !value.isCallable() && !value.isError() &&
           !value.isNull();
}

} // namespace

CallWatchdog::CallWatchdog() : m_thread([this] { run(); }) {}

CallWatchdog::~CallWatchdog() {
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void CallWatchdog::arm(QJSEngine* engine, std::chrono::milliseconds limit) {
    {
        const std::lock_guard lock(m_mutex);
        m_engine = engine;
        m_deadline = std::chrono::steady_clock::now() + limit;
        m_fired = false;
    }
    m_changed.notify_all();
}

bool CallWatchdog::disarm() {
    const std::lock_guard lock(m_mutex);
    m_engine = nullptr;
    return m_fired;
}

void CallWatchdog::run() {
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        if (m_engine == nullptr) {
            m_changed.wait(lock, [this] { return m_stopping || m_engine != nullptr; });
            continue;
        }
        if (m_changed.wait_until(lock, m_deadline, [this] { return m_stopping || !m_engine; })) {
            continue;
        }
        m_engine->setInterrupted(true); // thread-safe; the call ends with an error
        m_fired = true;
        m_engine = nullptr;
    }
}

ScriptCodec::ScriptCodec(std::unique_ptr<QJSEngine> engine, CallWatchdog& watchdog)
    : m_engine(std::move(engine)), m_watchdog(watchdog) {}

ScriptCodec::~ScriptCodec() = default;

Result<std::unique_ptr<ScriptCodec>> ScriptCodec::compile(const std::string& source,
                                                          const std::string& fileName,
                                                          CallWatchdog& watchdog) {
    auto engine = std::make_unique<QJSEngine>();
    QJSEngine* js = engine.get();
    std::unique_ptr<ScriptCodec> codec(new ScriptCodec(std::move(engine), watchdog));
    js->evaluate(QString::fromUtf8(kPrelude));
    codec->m_console = js->globalObject().property(QStringLiteral("console"));
    codec->m_stringify =
        js->evaluate(QStringLiteral("(function (v) { return JSON.stringify(v); })"));
    // The script's top level runs too, and may loop for ever like any call.
    const Result<QJSValue> loaded = codec->guarded(
        [&] {
            return js->evaluate(QString::fromStdString(source), QString::fromStdString(fileName),
                                1);
        },
        "脚本加载超时");
    if (!loaded) {
        return loaded.error();
    }
    const QJSValue global = js->globalObject();
    const struct {
        const char* name;
        Shape shape;
    } shapes[] = {{"decodeUplink", Shape::DecodeUplink},
                  {"Decoder", Shape::Decoder},
                  {"Decode", Shape::Decode}};
    for (const auto& candidate : shapes) {
        const QJSValue function = global.property(QString::fromLatin1(candidate.name));
        if (function.isCallable()) {
            codec->m_function = function;
            codec->m_shape = candidate.shape;
            return codec;
        }
    }
    return Error{"脚本中没有 decodeUplink、Decoder 或 Decode 函数"};
}

Result<QJSValue> ScriptCodec::call(const QJSValue& function, const QJSValueList& arguments) {
    return guarded([&] { return function.call(arguments); }, "解码超时");
}

Result<QJSValue> ScriptCodec::guarded(const std::function<QJSValue()>& run, const char* lateText) {
    m_watchdog.arm(m_engine.get(), kCallLimit);
    const QJSValue result = run();
    const bool late = m_watchdog.disarm();
    m_engine->setInterrupted(false);
    if (late) {
        return Error{lateText};
    }
    if (result.isError()) {
        return Error{errorText(result)};
    }
    return result;
}

std::vector<std::string> ScriptCodec::takeLogs() {
    const QJSValue taken = m_console.property(QStringLiteral("_take")).callWithInstance(m_console);
    std::vector<std::string> lines = strings(taken);
    if (lines.size() > kMaxLogLines) {
        lines.resize(kMaxLogLines);
    }
    return lines;
}

DecodedPayload ScriptCodec::decode(std::string_view bytes, int port, WallTime received) {
    if (bytes.size() > kMaxPayloadBytes) {
        return DecodedPayload::failure("负载过大(" + std::to_string(bytes.size()) + " 字节)");
    }
    QJSValue array = m_engine->newArray(static_cast<uint>(bytes.size()));
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        array.setProperty(static_cast<quint32>(i), static_cast<unsigned char>(bytes[i]));
    }
    const QJSValue variables = m_engine->newObject();
    QJSValue input = m_engine->newObject();
    input.setProperty(QStringLiteral("bytes"), array);
    input.setProperty(QStringLiteral("fPort"), port);
    input.setProperty(QStringLiteral("recvTime"),
                      m_engine->toScriptValue(QDateTime::fromMSecsSinceEpoch(
                          received.time_since_epoch().count(), Qt::UTC)));
    input.setProperty(QStringLiteral("variables"), variables);

    QJSValueList arguments;
    switch (m_shape) {
    case Shape::DecodeUplink:
        arguments = {input};
        break;
    case Shape::Decoder:
        arguments = {array, port};
        break;
    case Shape::Decode:
        arguments = {port, array, variables};
        break;
    }
    DecodedPayload decoded;
    const Result<QJSValue> result = call(m_function, arguments);
    decoded.logs = takeLogs();
    if (!result) {
        decoded.errors.push_back(result.error().message);
        return decoded;
    }
    QJSValue data = *result;
    if (m_shape == Shape::DecodeUplink) {
        if (!isPlainObject(data)) {
            decoded.errors.push_back("decodeUplink 的结果不是对象");
            return decoded;
        }
        decoded.warnings = strings(data.property(QStringLiteral("warnings")));
        decoded.errors = strings(data.property(QStringLiteral("errors")));
        if (!decoded.errors.empty()) {
            return decoded;
        }
        data = data.property(QStringLiteral("data"));
    }
    if (!isPlainObject(data)) {
        decoded.errors.push_back("解码结果不是对象");
        return decoded;
    }
    const Result<QJSValue> json = call(m_stringify, {data});
    if (!json) {
        decoded.errors.push_back("解码结果无法转为 JSON:" + json.error().message);
        return decoded;
    }
    std::string text = json->toString().toStdString();
    if (text.size() > kMaxResultBytes) {
        decoded.errors.push_back("解码结果过大(" + std::to_string(text.size()) + " 字节)");
        return decoded;
    }
    decoded.data = std::move(text);
    return decoded;
}

} // namespace ambrel
