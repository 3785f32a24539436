/*
 * Runs JavaScript codecs, each in its own QJSEngine, to turn payload bytes into JSON text and
 * downlink JSON into bytes. compile() loads the prelude, wraps the script in a factory function
 * and notes which API functions it declares. Later calls go through call(), the prelude's
 * ambrelRun and that factory, so the script's top level runs afresh each time. guarded() puts
 * these runs under CallWatchdog, whose thread interrupts the engine when time or memory runs out.
 * decoded() and encode() then check the form of what came back and collect logs, warnings and
 * errors.
 */
#include "codecs/ScriptCodec.h"

#include "codecs/ScriptSyntax.h"
#include "core/Files.h"
#include "core/ProcessMemory.h"
#include "json/JsonWriter.h"

#include <QDateTime>
#include <QJSEngine>
#include <QJSValueIterator>
#include <QLoggingCategory>
#include <QString>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <malloc.h>
#include <mutex>
#include <optional>
#include <unistd.h>

namespace ambrel {
namespace {

// What every script finds besides the language: a console that keeps what the script writes,
// for the frame's details, and the parts of the language's newer library that makers' scripts
// use and Qt's engine lacks (the date text the standard defines, Array.prototype.at and the
// like). The console never throws: an error here would be reported with a line of this text,
// not of the user's script.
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
var ambrelForget;
// The line of the script's newest `throw` (see ScriptSyntax.h).
var ambrelThrowLine = 0;
function ambrelThrowAt(line) { ambrelThrowLine = line; }
// Runs a function of the script from the state right after loading; the globals the call made
// are forgotten (the C++ side forgets them when the call failed). A value thrown that is no
// Error becomes one that keeps its text (JSON for an object) and the line of its `throw`.
var ambrelRun = (function () {
    var global = (function () { return this; })();
    var count = -1;
    function thrownText(value) {
        if (typeof value !== "object" || value === null) {
            return String(value);
        }
        try {
            return JSON.stringify(value);
        } catch (e) {
            return String(value);
        }
    }
    function run(factory, watch, name, a, b, c) {
        if (!watch) {
            return factory()[name](a, b, c);
        }
        if (count < 0) {
            count = Object.keys(global).length;
        }
        var result = factory()[name](a, b, c);
        if (Object.keys(global).length !== count) {
            ambrelForget();
        }
        return result;
    }
    return function (factory, watch, name, a, b, c) {
        ambrelThrowLine = 0;
        try {
            return run(factory, watch, name, a, b, c);
        } catch (e) {
            if (e instanceof Error) {
                throw e;
            }
            var wrapped = new Error(thrownText(e));
            wrapped.ambrelThrown = true;
            wrapped.ambrelLine = ambrelThrowLine;
            throw wrapped;
        }
    };
})();
ambrelForget = (function () {
    var global = (function () { return this; })();
    function define(target, name, value) {
        Object.defineProperty(target, name,
            { value: value, writable: true, configurable: true, enumerable: false });
    }
    define(global, "globalThis", global);
    var days = ["Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"];
    var months = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov",
                  "Dec"];
    function two(n) { return (n < 10 ? "0" : "") + n; }
    function utcText() {
        if (isNaN(this.getTime())) {
            return "Invalid Date";
        }
        var year = this.getUTCFullYear();
        var yearText = (year < 0 ? "-" : "") + String(Math.abs(year)).padStart(4, "0");
        return days[this.getUTCDay()] + ", " + two(this.getUTCDate()) + " " +
               months[this.getUTCMonth()] + " " + yearText + " " + two(this.getUTCHours()) +
               ":" + two(this.getUTCMinutes()) + ":" + two(this.getUTCSeconds()) + " GMT";
    }
    define(Date.prototype, "toUTCString", utcText);
    define(Date.prototype, "toGMTString", utcText);
    function relative(length, index) {
        index = Math.trunc(index) || 0;
        return index < 0 ? length + index : index;
    }
    function at(index) {
        var i = relative(this.length, index);
        return i < 0 || i >= this.length ? undefined : this[i];
    }
    if (!Array.prototype.at) { define(Array.prototype, "at", at); }
    if (!String.prototype.at) { define(String.prototype, "at", at); }
    function flatten(list, depth, out) {
        for (var i = 0; i < list.length; ++i) {
            if (Array.isArray(list[i]) && depth > 0) {
                flatten(list[i], depth - 1, out);
            } else if (i in list) {
                out.push(list[i]);
            }
        }
        return out;
    }
    if (!Array.prototype.flat) {
        define(Array.prototype, "flat", function (depth) {
            return flatten(this, depth === undefined ? 1 : Math.trunc(depth) || 0, []);
        });
    }
    if (!Array.prototype.flatMap) {
        define(Array.prototype, "flatMap", function (f, self) {
            return flatten(this.map(f, self), 1, []);
        });
    }
    if (!Object.fromEntries) {
        define(Object, "fromEntries", function (entries) {
            var out = {};
            Array.from(entries).forEach(function (e) { out[e[0]] = e[1]; });
            return out;
        });
    }
    if (!String.prototype.replaceAll) {
        define(String.prototype, "replaceAll", function (find, by) {
            if (find instanceof RegExp) {
                if (!find.global) {
                    throw new TypeError("replaceAll must be called with a global RegExp");
                }
                return this.replace(find, by);
            }
            return this.split(String(find)).join(by);
        });
    }
    // Requests for more than a call may take are refused before the engine allocates them:
    // the engine's own loops (fill, repeat) cannot be interrupted.
    var limit = %LIMIT%;
    function refuse() { throw new RangeError("解码内存超限"); }
    function guardConstructor(name, bytesPerElement) {
        var Native = global[name];
        var Guarded = function () {
            var n = arguments[0];
            if (typeof n === "number" && n * bytesPerElement > limit) {
                refuse();
            }
            return name === "Array" ? Native.apply(null, arguments)
                                    : Reflect.construct(Native, arguments);
        };
        Guarded.prototype = Native.prototype;
        Object.getOwnPropertyNames(Native).forEach(function (key) {
            if (key !== "prototype" && key !== "length" && key !== "name" && key !== "caller" &&
                key !== "arguments") {
                define(Guarded, key, Native[key]);
            }
        });
        define(Native.prototype, "constructor", Guarded);
        define(global, name, Guarded);
        return Native;
    }
    var NativeArray = guardConstructor("Array", 8);
    var arrayFrom = NativeArray.from;
    define(global.Array, "from", function (items) {
        if (items !== null && items !== undefined && items.length * 8 > limit) {
            refuse();
        }
        return arrayFrom.apply(NativeArray, arguments);
    });
    ["ArrayBuffer", "Int8Array", "Uint8Array", "Uint8ClampedArray", "Int16Array", "Uint16Array",
     "Int32Array", "Uint32Array", "Float32Array", "Float64Array"].forEach(function (name) {
        if (typeof global[name] === "function") {
            guardConstructor(name, global[name].BYTES_PER_ELEMENT || 1);
        }
    });
    var fill = NativeArray.prototype.fill;
    define(NativeArray.prototype, "fill", function () {
        if (this.length * 8 > limit) {
            refuse();
        }
        return fill.apply(this, arguments);
    });
    var repeat = String.prototype.repeat;
    define(String.prototype, "repeat", function (count) {
        if (String(this).length * count * 2 > limit) {
            refuse();
        }
        return repeat.call(this, count);
    });
    ["padStart", "padEnd"].forEach(function (name) {
        var pad = String.prototype[name];
        define(String.prototype, name, function (length) {
            if (length * 2 > limit) {
                refuse();
            }
            return pad.apply(this, arguments);
        });
    });
    var base = null;
    // The globals the prelude made stay; those a call of the script made go.
    return function () {
        var keys = Object.keys(global);
        if (base === null) {
            base = {};
            keys.forEach(function (k) { base[k] = true; });
            return;
        }
        for (var i = 0; i < keys.length; ++i) {
            if (!base[keys[i]]) {
                delete global[keys[i]];
            }
        }
    };
})();
)";

// The script's text inside a function that runs its top level and gives its functions; the
// first line stays the first, so errors name the user's lines.
// Without `found`, it asks for every function of the codec API (typeof of a name the script does
// not declare is slow: a search of every scope); with them, it names only those.
constexpr const char* kApiFunctions[] = {"decodeUplink", "Decoder", "Decode", "encodeDownlink",
                                         "decodeDownlink"};
// Apart from what toEngineSyntax changes, the source `var k = 2;` with `found` holding Decode
// becomes `(function () {var k = 2;`, a newline, `;return {Decode: Decode, };`, a newline and
// `})`. The newline before `;return` ends a line comment on the script's last line, and the
// semicolon ends a last statement left open. The typeof form is needed while the names are
// unknown, since naming an undeclared function directly would throw a ReferenceError.
QString factorySource(const std::string& source, const std::vector<std::string>* found) {
    std::string wrapped = "(function () {" + toEngineSyntax(source) + "\n;return {";
    if (found == nullptr) {
        for (const char* name : kApiFunctions) {
            wrapped += std::string(name) + ": typeof " + name + " === \"function\" ? " + name +
                       " : undefined, ";
        }
    } else {
        for (const std::string& name : *found) {
            wrapped += name + ": " + name + ", ";
        }
    }
    wrapped += "};\n})";
    return QString::fromStdString(wrapped);
}

// The engine's compiler remarks on odd lines of makers' scripts are not for the terminal.
void quietScriptCompiler() {
    // The filter is process-wide, so one installation serves every engine. A second one would get
    // this same filter back as `next`, and it would then call itself without end.
    static std::once_flag once;
    std::call_once(once, [] {
        static QLoggingCategory::CategoryFilter next = nullptr;
        next = QLoggingCategory::installFilter([](QLoggingCategory* category) {
            if (std::strcmp(category->categoryName(), "qt.qml.compiler") == 0) {
                category->setEnabled(QtWarningMsg, false);
                category->setEnabled(QtInfoMsg, false);
                category->setEnabled(QtDebugMsg, false);
                return;
            }
            // installFilter runs the new filter over the categories already registered before it
            // returns, and `next` is still null then.
            if (next != nullptr) {
                next(category);
            }
        });
    });
}

std::string text(const QString& value) {
    return value.toStdString();
}

// "第 N 行:TypeError: …" from an error value. A brace too many closes the function the script
// runs in, and the engine then finds the error after the script's last line.
std::string errorText(const QJSValue& error, int lastLine) {
    // Errors that ambrelRun built from a thrown non-Error were created in the prelude, so their
    // own lineNumber points there; the line noted at the script's `throw` is used instead. Their
    // message is taken alone, because toString() would put "Error: " before the text the script
    // threw.
    const bool thrownValue = error.property(QStringLiteral("ambrelThrown")).toBool();
    const int line = std::min(
        error.property(QLatin1String(thrownValue ? "ambrelLine" : "lineNumber")).toInt(), lastLine);
    const std::string message =
        text(thrownValue ? error.property(QStringLiteral("message")).toString() : error.toString());
    return line > 0 ? "第 " + std::to_string(line) + " 行:" + message : message;
}

// Reads a list the script controls, so nothing about it is assumed: a value that is no array
// counts as empty, entries that are no strings are converted, and those after the first 100 are
// dropped.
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

// A script's value as JSON, written by us rather than by the script's JSON.stringify (which a
// script may replace, as it may toJSON and the prototypes): what an export holds is always one
// valid JSON text. Objects give their own enumerable members, as JSON.stringify does, members
// that are functions or undefined left out; in arrays those are null, as are NaN and the
// infinities; a date is its ISO text. A getter that throws (the engine gives its Error as the
// member's value, so an Error among the data counts as one), nesting past kMaxDepth (a cycle)
// and output past the limit are errors. Getters are script code: run it under the watchdog.
class ValueWriter {
public:
    // The top value has depth 0, so a value at depth 64 is still written and one at depth 65 is an
    // error. This also bounds the C++ recursion, as write, writeArray and writeObject call each
    // other once per level.
    static constexpr int kMaxDepth = 64;

    explicit ValueWriter(std::size_t limit) : m_limit(limit) {}

    // Appends to `out`, and on failure leaves there the part written so far, so the caller must
    // use the text only after success.
    Status write(const QJSValue& value, std::string& out) { return write(value, out, 0); }

private:
    static bool isSkipped(const QJSValue& value) {
        return value.isUndefined() || value.isCallable();
    }

    Status write(const QJSValue& value, std::string& out, int depth) {
        if (depth > kMaxDepth) {
            return Error{"解码结果无法转为 JSON:嵌套超过 " + std::to_string(kMaxDepth) +
                         " 层(或有循环引用)"};
        }
        // Errors and functions are objects to the engine as well, so both tests have to come
        // before the object branch at the end.
        if (value.isError()) {
            return Error{"解码结果无法转为 JSON:" + text(value.toString())};
        }
        if (value.isNull() || isSkipped(value)) {
            out += "null";
        } else if (value.isBool()) {
            out += value.toBool() ? "true" : "false";
        } else if (value.isNumber()) {
            // The engine's text for a finite number is valid JSON as it stands: 0.5 gives 0.5, and
            // 1e21 gives 1e+21.
            out += std::isfinite(value.toNumber()) ? text(value.toString()) : "null";
        } else if (value.isString()) {
            json::appendString(out, text(value.toString()));
        } else if (value.isDate()) {
            // The change to UTC makes the text end in Z, whatever the local zone: time 0 gives
            // 1970-01-01T00:00:00.000Z.
            json::appendString(out, text(value.toDateTime().toUTC().toString(Qt::ISODateWithMs)));
        } else if (value.isArray()) {
            if (const Status status = writeArray(value, out, depth); !status) {
                return status;
            }
        } else if (const Status status = writeObject(value, out, depth); !status) {
            return status;
        }
        // Tested after each value, nested ones included, so a result that is far too large stops
        // soon after passing the limit instead of being built in full first.
        if (out.size() > m_limit) {
            return Error{"解码结果过大(超过 " + std::to_string(m_limit) + " 字节)"};
        }
        return success();
    }

    Status writeArray(const QJSValue& array, std::string& out, int depth) {
        // The length is read once, so elements that a getter adds during the writing are not
        // followed. A hole reads as undefined and becomes null: [1,,2] gives [1,null,2].
        const quint32 length = array.property(QStringLiteral("length")).toUInt();
        out += '[';
        for (quint32 i = 0; i < length; ++i) {
            out += i == 0 ? "" : ",";
            if (const Status status = write(array.property(i), out, depth + 1); !status) {
                return status;
            }
        }
        out += ']';
        return success();
    }

    Status writeObject(const QJSValue& object, std::string& out, int depth) {
        out += '{';
        // A flag rather than a position decides on the comma, because skipped members take none:
        // {a: undefined, b: 1} gives {"b":1}.
        bool first = true;
        QJSValueIterator member(object);
        while (member.hasNext()) {
            member.next();
            const QJSValue value = object.property(member.name()); // a getter's Error too
            if (isSkipped(value)) {
                continue;
            }
            out += first ? "" : ",";
            first = false;
            json::appendString(out, text(member.name()));
            out += ':';
            if (const Status status = write(value, out, depth + 1); !status) {
                return status;
            }
        }
        out += '}';
        return success();
    }

    std::size_t m_limit;
};

// isObject() alone would let arrays, functions and errors through, and callers go on to read named
// members such as `data` or `bytes`.
bool isPlainObject(const QJSValue& value) {
    return value.isObject() && !value.isArray() && !value.isCallable() && !value.isError() &&
           !value.isNull();
}

} // namespace

// The thread enters run() at once, so m_thread has to be declared after the members that run()
// uses.
CallWatchdog::CallWatchdog() : m_thread([this] { run(); }) {}

CallWatchdog::~CallWatchdog() {
    {
        // The flag changes under the mutex so that the thread cannot miss it between testing its
        // condition and going to sleep. The join then makes sure the thread is gone before the
        // members it uses are destroyed.
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

// Starts the watch over one call; a second arm() before disarm() would replace the first watch.
// The baseline and the outcome are reset so that neither the memory figure nor the verdict of an
// earlier call counts against this one. The engine must stay alive until disarm().
void CallWatchdog::arm(QJSEngine* engine, std::chrono::milliseconds limit) {
    {
        const std::lock_guard lock(m_mutex);
        m_engine = engine;
        m_deadline = std::chrono::steady_clock::now() + limit;
        m_baseline.reset();
        m_outcome = Outcome::InTime;
    }
    m_changed.notify_all();
}

// Once this returns, the thread no longer touches the engine, since it does so only under the
// mutex and while m_engine is set. guarded() relies on that when it clears the interrupt flag
// afterwards. No notify is needed: the thread finds the change at its next wake-up and goes back
// to waiting.
CallWatchdog::Outcome CallWatchdog::disarm() {
    const std::lock_guard lock(m_mutex);
    m_engine = nullptr;
    return m_outcome;
}

// A call that ends within kMemoryPoll costs this thread nothing but a wake-up.
void CallWatchdog::run() {
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        if (m_engine == nullptr) {
            m_changed.wait(lock, [this] { return m_stopping || m_engine != nullptr; });
            continue;
        }
        // The pair identifies the watch being timed. The same engine may be disarmed and armed
        // again while this thread sleeps, and then only the deadline tells the new call from the
        // old one.
        const QJSEngine* watched = m_engine;
        const auto deadline = m_deadline;
        const auto wake = std::min(deadline, std::chrono::steady_clock::now() + kMemoryPoll);
        // The mutex is free during the wait, so arm() and disarm() do not have to wait for the
        // poll. A true result means the watch ended or was replaced, and the loop starts over;
        // false means the same call is still running at `wake`.
        if (m_changed.wait_until(lock, wake, [&] {
                return m_stopping || m_engine != watched || m_deadline != deadline;
            })) {
            continue;
        }
        Outcome outcome = Outcome::InTime;
        // The deadline is tested first, so a call that is both late and too large counts as late.
        // The first poll within a watch only records the baseline; from the second on, memory is
        // compared with it. A call that started at a baseline of 200 MB is thus stopped once the
        // figure passes 200 MB plus kCallMemoryLimit.
        if (std::chrono::steady_clock::now() >= deadline) {
            outcome = Outcome::Late;
        } else if (const std::size_t now = residentBytes(); !m_baseline) {
            m_baseline = now;
        } else if (now > *m_baseline + kCallMemoryLimit) {
            outcome = Outcome::OverMemory;
        }
        if (outcome != Outcome::InTime) {
            m_engine->setInterrupted(true); // thread-safe; the call ends with an error
            // The verdict stays here until disarm() collects it, and clearing m_engine ends the
            // watch so that the same call is not judged again.
            m_outcome = outcome;
            m_engine = nullptr;
        }
    }
}

// The codec owns its engine but only refers to the watchdog, which therefore has to outlive it.
ScriptCodec::ScriptCodec(std::unique_ptr<QJSEngine> engine, CallWatchdog& watchdog)
    : m_engine(std::move(engine)), m_watchdog(watchdog) {}

ScriptCodec::~ScriptCodec() = default;

// The order of the steps matters. The prelude comes first because it replaces constructors and
// methods the script will use, the base set of globals is recorded before the script can add to
// it, and JSON.parse is saved before the script can replace it. The result is an error when the
// script does not parse, fails or runs too long at its top level, or declares none of the API
// functions.
Result<std::unique_ptr<ScriptCodec>> ScriptCodec::compile(const std::string& source,
                                                          const std::string& fileName,
                                                          CallWatchdog& watchdog) {
    quietScriptCompiler();
    auto engine = std::make_unique<QJSEngine>();
    // Taken before the move and still valid after it, as the codec then owns the same engine
    // object.
    QJSEngine* js = engine.get();
    std::unique_ptr<ScriptCodec> codec(new ScriptCodec(std::move(engine), watchdog));
    // Counts lines, not newlines: a source of two lines with one newline between them gives 2.
    // errorText() caps line numbers at this value.
    codec->m_lastLine = static_cast<int>(std::count(source.begin(), source.end(), '\n')) + 1;
    // Handed to ambrelRun as `watch`. When false, the prelude skips counting the global names
    // before and after each call.
    codec->m_mayAddGlobals = mayAddGlobals(source);
    // The limit goes into the script text as a plain number of bytes, which the guards compare
    // with count times element size: a Float64Array of 1000 elements counts as 8000.
    js->evaluate(QString::fromUtf8(kPrelude).replace(QStringLiteral("%LIMIT%"),
                                                     QString::number(kMaxRequestBytes)));
    const QJSValue global = js->globalObject();
    codec->m_console = global.property(QStringLiteral("console"));
    codec->m_forget = global.property(QStringLiteral("ambrelForget"));
    // This first call deletes nothing: it records the names of the globals present now, and later
    // calls remove whatever is not among them. It must therefore run before any of the script's
    // code does.
    codec->m_forget.call();
    // The engine's own JSON.parse, whatever a script later makes of the global JSON.
    codec->m_parse = js->evaluate(
        QStringLiteral("(function (parse) { return function (t) { return parse(t); }; })"
                       "(JSON.parse)"));
    codec->m_run = global.property(QStringLiteral("ambrelRun"));
    const Result<QJSValue> factory = codec->guarded(
        [&] {
            return js->evaluate(factorySource(source, nullptr), QString::fromStdString(fileName),
                                1);
        },
        "脚本加载超时");
    if (!factory) {
        return factory.error();
    }
    codec->m_factory = *factory;
    // The top level runs once here too: it may throw or loop for ever like any call.
    const Result<QJSValue> functions =
        codec->guarded([&] { return codec->m_factory.call(); }, "脚本加载超时");
    // Globals made by this trial run must go, or the first real call would start from a different
    // state than the later ones.
    codec->m_forget.call();
    if (!functions) {
        return functions.error();
    }
    // The order is the preference: a script with both decodeUplink and Decoder is run through
    // decodeUplink. The shape also settles the arguments decode() passes and whether the result is
    // unwrapped.
    const struct {
        const char* name;
        Shape shape;
    } shapes[] = {{"decodeUplink", Shape::DecodeUplink},
                  {"Decoder", Shape::Decoder},
                  {"Decode", Shape::Decode}};
    for (const auto& candidate : shapes) {
        if (functions->property(QString::fromLatin1(candidate.name)).isCallable()) {
            codec->m_shape = candidate.shape;
            codec->m_uplinkFunction = QString::fromLatin1(candidate.name);
            break;
        }
    }
    codec->m_hasEncoder = functions->property(QStringLiteral("encodeDownlink")).isCallable();
    codec->m_hasDownlinkDecoder =
        functions->property(QStringLiteral("decodeDownlink")).isCallable();
    // One function of any kind is enough. A script with only encodeDownlink compiles, and decode()
    // then reports the lack of a decoder itself because m_shape is empty.
    if (!codec->m_shape && !codec->m_hasEncoder && !codec->m_hasDownlinkDecoder) {
        return Error{"脚本中没有 decodeUplink、Decoder 或 Decode 函数"};
    }
    // Every call runs the factory: the one that names only what the script has.
    std::vector<std::string> found;
    for (const char* name : kApiFunctions) {
        if (functions->property(QString::fromLatin1(name)).isCallable()) {
            found.emplace_back(name);
        }
    }
    const QJSValue direct =
        js->evaluate(factorySource(source, &found), QString::fromStdString(fileName), 1);
    // If the shorter text does not give a function, the factory with the typeof tests stays in
    // use; it returns the same functions.
    if (direct.isCallable()) {
        codec->m_factory = direct;
    }
    return codec;
}

// The path doubles as the file name the engine gets for the script.
Result<std::unique_ptr<ScriptCodec>> ScriptCodec::compileFile(const std::string& path,
                                                              CallWatchdog& watchdog) {
    const auto source = readRegularFile(path, kMaxScriptBytes);
    if (!source) {
        return source.error();
    }
    return compile(*source, path, watchdog);
}

// ambrelRun takes the factory, the `watch` flag and the function's name, then at most three
// arguments for the script's function. That is as many as Decode needs; those not given arrive as
// undefined.
Result<QJSValue> ScriptCodec::call(const QString& name, const QJSValueList& arguments) {
    QJSValueList all{m_factory, m_mayAddGlobals, name};
    all.append(arguments);
    const Result<QJSValue> result = guarded([&] { return m_run.call(all); }, kTimeoutText);
    // A throw leaves ambrelRun before its own clean-up, so the globals of a failed call are
    // removed here.
    if (!result) {
        m_forget.call();
    }
    return result;
}

// Runs `run` on the calling thread with the watchdog armed and turns each kind of failure into an
// Error. Calls must not be nested: the inner disarm() would end the outer watch, and the rest of
// the outer call would run without a limit. That is why decoded() starts its own guarded() run
// only after call() has returned.
Result<QJSValue> ScriptCodec::guarded(const std::function<QJSValue()>& run, const char* lateText) {
    m_watchdog.arm(m_engine.get(), kCallLimit);
    const QJSValue result = run();
    const CallWatchdog::Outcome outcome = m_watchdog.disarm();
    // The flag stays set until it is cleared, and it would end the next piece of script at once,
    // m_forget included. It has to be cleared after disarm(), when the thread can no longer set
    // it.
    m_engine->setInterrupted(false);
    // A request refused by the prelude arrives as an ordinary RangeError, recognised by its
    // message alone. The text thrown by refuse() and kMemoryText therefore have to stay equal.
    const bool refused =
        result.isError() &&
        result.property(QStringLiteral("message")).toString() == QString::fromUtf8(kMemoryText);
    if (outcome != CallWatchdog::Outcome::InTime || refused) {
        giveMemoryBack();
    }
    // The watchdog's verdict goes before the error in `result`: an interrupted call ends with an
    // error too, but its text would not tell the user whether time or memory ran out.
    if (outcome == CallWatchdog::Outcome::Late) {
        return Error{lateText};
    }
    if (outcome == CallWatchdog::Outcome::OverMemory || refused) {
        return Error{kMemoryText};
    }
    if (result.isError()) {
        return Error{errorText(result, m_lastLine)};
    }
    return result;
}

// What an interrupted call made goes now, and the allocator hands it back to the system.
void ScriptCodec::giveMemoryBack() {
    // The order counts: globals are dropped first so that what they hold becomes unreachable, the
    // collector then frees it, and only freed memory can be trimmed.
    m_forget.call();
    m_engine->collectGarbage();
    ::malloc_trim(0);
}

// Taking the lines also empties the console, so they do not turn up again with the next call.
// m_console is the object the prelude made, even if the script assigns something else to the
// global name. Of 150 lines written, strings() passes on the first 100, and kMaxLogLines may cut
// that further.
std::vector<std::string> ScriptCodec::takeLogs() {
    const QJSValue taken = m_console.property(QStringLiteral("_take")).callWithInstance(m_console);
    std::vector<std::string> lines = strings(taken);
    if (lines.size() > kMaxLogLines) {
        lines.resize(kMaxLogLines);
    }
    return lines;
}

QJSValue ScriptCodec::byteArray(std::string_view bytes) {
    QJSValue array = m_engine->newArray(static_cast<uint>(bytes.size()));
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Plain char may be signed, and without the cast byte 0xFF would reach the script as -1
        // instead of 255.
        array.setProperty(static_cast<quint32>(i), static_cast<unsigned char>(bytes[i]));
    }
    return array;
}

// Built anew for each call, so a script that changes its input does not affect the next one.
// `variables` is an empty object so that reading a member of it gives undefined instead of
// throwing.
QJSValue ScriptCodec::payloadInput(std::string_view bytes, int port, WallTime received) {
    QJSValue input = m_engine->newObject();
    input.setProperty(QStringLiteral("bytes"), byteArray(bytes));
    input.setProperty(QStringLiteral("fPort"), port);
    // The count is passed on as milliseconds, so WallTime has to tick in milliseconds. The script
    // sees a Date.
    input.setProperty(QStringLiteral("recvTime"),
                      m_engine->toScriptValue(QDateTime::fromMSecsSinceEpoch(
                          received.time_since_epoch().count(), Qt::UTC)));
    input.setProperty(QStringLiteral("variables"), m_engine->newObject());
    return input;
}

DecodedPayload ScriptCodec::decode(std::string_view bytes, int port, WallTime received) {
    if (!m_shape) {
        return DecodedPayload::failure("脚本中没有 decodeUplink、Decoder 或 Decode 函数");
    }
    // Tested before payloadInput() creates a script value for each byte; a payload of exactly
    // kMaxPayloadBytes still passes.
    if (bytes.size() > kMaxPayloadBytes) {
        return DecodedPayload::failure("负载过大(" + std::to_string(bytes.size()) + " 字节)");
    }
    const QJSValue input = payloadInput(bytes, port, received);
    QJSValueList arguments;
    // For bytes 01 02 on port 5 the calls are decodeUplink({bytes: [1, 2], fPort: 5, ...}),
    // Decoder([1, 2], 5) and Decode(5, [1, 2], {}). Note that the last two take port and bytes in
    // opposite order.
    switch (*m_shape) {
    case Shape::DecodeUplink:
        arguments = {input};
        break;
    case Shape::Decoder:
        arguments = {input.property(QStringLiteral("bytes")), port};
        break;
    case Shape::Decode:
        arguments = {port, input.property(QStringLiteral("bytes")),
                     input.property(QStringLiteral("variables"))};
        break;
    }
    // Only decodeUplink wraps its data in an object with `data`, `warnings` and `errors`; the
    // other two return the data itself. The name passed last is used just for wrapped results, so
    // it fits all three shapes.
    return decoded(call(m_uplinkFunction, arguments), *m_shape == Shape::DecodeUplink,
                   "decodeUplink");
}

DecodedPayload ScriptCodec::decodeDownlink(std::string_view bytes, int port, WallTime received) {
    if (!m_hasDownlinkDecoder) {
        return DecodedPayload::failure("脚本中没有 decodeDownlink 函数");
    }
    if (bytes.size() > kMaxPayloadBytes) {
        return DecodedPayload::failure("负载过大(" + std::to_string(bytes.size()) + " 字节)");
    }
    // A downlink decoder's result is always treated as wrapped, with the data expected under
    // `data`.
    return decoded(call(QStringLiteral("decodeDownlink"), {payloadInput(bytes, port, received)}),
                   true, "decodeDownlink");
}

// Turns the outcome of a call into a payload. `wrapped` says whether the data is the result itself
// or its `data` member, and `function` is the name used when a wrapped result has the wrong form.
DecodedPayload ScriptCodec::decoded(const Result<QJSValue>& result, bool wrapped,
                                    const char* function) {
    DecodedPayload out;
    // Taken before the result is looked at, so a call that failed still shows what it wrote to the
    // console, and those lines do not leak into the next call.
    out.logs = takeLogs();
    if (!result) {
        out.errors.push_back(result.error().message);
        return out;
    }
    QJSValue data = *result;
    if (wrapped) {
        if (!isPlainObject(data)) {
            out.errors.push_back(std::string(function) + " 的结果不是对象");
            return out;
        }
        out.warnings = strings(data.property(QStringLiteral("warnings")));
        out.errors = strings(data.property(QStringLiteral("errors")));
        // Errors reported by the script win over its data: {data: {t: 1}, errors: ["bad"]} gives
        // the error "bad" and no data, with warnings and logs kept. An empty `errors` list lets
        // the data through.
        if (!out.errors.empty()) {
            return out;
        }
        data = data.property(QStringLiteral("data"));
    }
    if (!isPlainObject(data)) {
        out.errors.push_back("解码结果不是对象");
        return out;
    }
    std::string json;
    // The writer's own failure travels out of the lambda here, because guarded() only understands
    // script values. The lambda returns undefined, which guarded() takes as success.
    std::optional<Error> unwritten;
    const Result<QJSValue> written = guarded(
        [&] {
            ValueWriter writer(kMaxResultBytes);
            if (const Status status = writer.write(data, json); !status) {
                unwritten = status.error();
            }
            return QJSValue();
        },
        "解码超时");
    // Tested before `unwritten`: a getter stopped by the watchdog may also make the writer fail,
    // and the watchdog's reason is the one to report.
    if (!written) {
        out.errors.push_back("解码结果无法转为 JSON:" + written.error().message);
        return out;
    }
    if (unwritten) {
        out.errors.push_back(unwritten->message);
        return out;
    }
    // The text is handed over only after both checks, so a half-written JSON never reaches the
    // caller.
    out.data = std::move(json);
    return out;
}

// Any JSON value will do as data, since it becomes the `data` member of a new input object:
// {"on":true} reaches the script as {data: {on: true}, variables: {}}.
EncodedDownlink ScriptCodec::encodeDownlink(std::string_view data) {
    if (data.size() > kMaxResultBytes) {
        EncodedDownlink out;
        out.errors.push_back("数据过大(" + std::to_string(data.size()) + " 字节)");
        return out;
    }
    const QJSValue parsed =
        m_parse.call({QString::fromUtf8(data.data(), static_cast<int>(data.size()))});
    // What script code throws comes back from call() as an error value, so a syntax error in the
    // text shows up here.
    if (parsed.isError()) {
        EncodedDownlink out;
        out.errors.push_back("数据不是有效的 JSON:" + text(parsed.toString()));
        return out;
    }
    QJSValue input = m_engine->newObject();
    input.setProperty(QStringLiteral("data"), parsed);
    return encode(input);
}

// Unlike encodeDownlink(), the text is the whole input object, so it can bring its own `variables`
// and other members next to `data`.
EncodedDownlink ScriptCodec::encodeDownlinkInput(std::string_view inputJson) {
    if (inputJson.size() > kMaxResultBytes) {
        EncodedDownlink out;
        out.errors.push_back("输入过大(" + std::to_string(inputJson.size()) + " 字节)");
        return out;
    }
    const QJSValue parsed =
        m_parse.call({QString::fromUtf8(inputJson.data(), static_cast<int>(inputJson.size()))});
    // Valid JSON is not enough here: 3, null and [1] all parse but cannot serve as the input
    // object.
    if (parsed.isError() || !isPlainObject(parsed)) {
        EncodedDownlink out;
        out.errors.push_back("输入不是 JSON 对象");
        return out;
    }
    return encode(parsed);
}

// Both public encoders end here. The checks run in the order result form, script errors, bytes,
// port, and the first failure returns with the logs and warnings gathered up to then.
EncodedDownlink ScriptCodec::encode(QJSValue input) {
    EncodedDownlink out;
    if (!m_hasEncoder) {
        out.errors.push_back("脚本中没有 encodeDownlink 函数");
        return out;
    }
    // Only a missing member is filled in; a `variables` the caller supplied stays as it is, even
    // when it is null.
    if (input.property(QStringLiteral("variables")).isUndefined()) {
        input.setProperty(QStringLiteral("variables"), m_engine->newObject());
    }
    const Result<QJSValue> result = call(QStringLiteral("encodeDownlink"), {input});
    out.logs = takeLogs();
    if (!result) {
        out.errors.push_back(result.error().message);
        return out;
    }
    if (!isPlainObject(*result)) {
        out.errors.push_back("encodeDownlink 的结果不是对象");
        return out;
    }
    out.warnings = strings(result->property(QStringLiteral("warnings")));
    out.errors = strings(result->property(QStringLiteral("errors")));
    if (!out.errors.empty()) {
        return out;
    }
    const QJSValue bytes = result->property(QStringLiteral("bytes"));
    // A typed array does not count as an array here, so a script has to return a plain one.
    if (!bytes.isArray()) {
        out.errors.push_back("encodeDownlink 的 bytes 不是数组");
        return out;
    }
    const int length = bytes.property(QStringLiteral("length")).toInt();
    // The cast also catches lengths beyond the int range: 4294967295 reads as -1, which becomes a
    // huge unsigned number and is refused.
    if (static_cast<std::size_t>(length) > kMaxPayloadBytes) {
        out.errors.push_back("encodeDownlink 给出的字节过多(" + std::to_string(length) + ")");
        return out;
    }
    for (int i = 0; i < length; ++i) {
        const QJSValue byte = bytes.property(static_cast<quint32>(i));
        // Whatever is no number, a hole in the array included, becomes -1 and falls under the same
        // range error.
        const double value = byte.isNumber() ? byte.toNumber() : -1;
        // The range tests stand before the cast so that 300 or 1e12 is refused without being
        // converted. The cast then finds fractions: 12.5 becomes 12, which differs.
        if (value < 0 || value > 255 || value != static_cast<double>(static_cast<int>(value))) {
            out.errors.push_back("encodeDownlink 的 bytes[" + std::to_string(i) +
                                 "] 不是 0–255 的整数:" + text(byte.toString()));
            // Drops the bytes accepted before the bad one, so a truncated downlink cannot be
            // mistaken for a complete one.
            out.bytes.clear();
            return out;
        }
        out.bytes.push_back(static_cast<char>(static_cast<unsigned char>(value)));
    }
    QJSValue port = result->property(QStringLiteral("fPort"));
    // `port` is looked at only when `fPort` is undefined. With fPort: null and port: 5 the null
    // stays, and it is refused below.
    if (port.isUndefined() && !result->property(QStringLiteral("port")).isUndefined()) {
        port = result->property(QStringLiteral("port"));
        out.notes.emplace_back("encodeDownlink 给出的是 port 而不是 fPort,按 fPort 使用");
    }
    // A port that is no number becomes 0, which lies outside the allowed range, so the string "5"
    // is an error. A missing port is told apart by the next test and is no error.
    const double portValue = port.isNumber() ? port.toNumber() : 0;
    if (port.isUndefined()) {
        return out; // no port: the caller says whether it needs one
    }
    if (portValue < 1 || portValue > 223 ||
        portValue != static_cast<double>(static_cast<int>(portValue))) {
        out.errors.push_back("encodeDownlink 的 fPort 不是 1–223 的整数:" + text(port.toString()));
    } else {
        out.port = static_cast<int>(portValue);
    }
    return out;
}

} // namespace ambrel
