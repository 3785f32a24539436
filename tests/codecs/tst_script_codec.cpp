/*
 * Drives JavaScript decoders from single calls up to whole packages. ScriptCodec cases compile a
 * source and decode one frame, and look at values, error lines, time and memory limits, and the
 * state left for the next call. CodecSet and CodecWorker cases add rules, file reloading, ordering
 * between threads and the pausing of slow decoders. Package cases write a description and its
 * script to a temporary folder, import them and run the examples they carry. Expected errors are
 * compared in the Chinese wording the user sees, so changing a message means changing it here too.
 */
#include "codecs/CodecExamples.h"
#include "codecs/CodecPackage.h"
#include "codecs/CodecSet.h"
#include "codecs/CodecWorker.h"
#include "codecs/DownlinkEncoding.h"
#include "codecs/ScriptSyntax.h"
#include "core/Files.h"
#include "core/Hex.h"
#include "core/ProcessMemory.h"
#include "core/Sanitizers.h"
#include "json/JsonDiff.h"
#include "support/Waiting.h"

#include <QTemporaryDir>
#include <QtGlobal>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

namespace ambrel {
namespace {

using namespace std::chrono_literals;

// Midnight UTC, which is 1797292800 seconds after the epoch; scripts see it as 1797292800000
// milliseconds, and the climate decoder puts its year in the output.
const WallTime kReceived = WallTime(std::chrono::sys_days(std::chrono::year(2026) / 12 / 15));

// The text must be valid hex, since the result is taken without a check.
std::string bytes(std::string_view hex) {
    return decodeHex(hex).value();
}

std::string fixture(const char* name) {
    return std::string(AMBREL_CODEC_FIXTURES) + "/" + name;
}

// The watchdog is a member of the fixture, so it is still there when the codecs local to a test
// body are destroyed. Codecs compiled in one test share it.
struct ScriptTest : ::testing::Test {
    CallWatchdog watchdog;

    Result<std::unique_ptr<ScriptCodec>> compile(const std::string& source) {
        return ScriptCodec::compile(source, "test.js", watchdog);
    }
    // Compiles a new codec for each call, so no state passes from one run to the next. A source
    // that does not compile fails the test and also comes back as a failed payload, which lets the
    // caller's own checks go on without a codec.
    DecodedPayload run(const std::string& source, std::string_view payload = "\x01\x02",
                       int port = 1) {
        auto codec = compile(source);
        EXPECT_TRUE(codec) << codec.error().message;
        return codec ? (*codec)->decode(payload, port, kReceived)
                     : DecodedPayload::failure(codec.error().message);
    }
};

// Two decoders as vendors ship them give the values their comments document.
TEST_F(ScriptTest, VendorDecodersRunUnchanged) {
    CodecSet codecs({{{"", 1, CodecRule::Codec::Script, fixture("climate_decode_uplink.js")},
                      {"", 2, CodecRule::Codec::Script, fixture("meter_decoder.js")}}});
    // The values fit the bytes like this: 01 is the status, 0x09c4 = 2500 gives 25, 0x55 = 85
    // gives 42.5 and 0x0a28 = 2600 gives 2.6.
    const auto climate = codecs.decode("any", 1, bytes("0109c4550a28"), kReceived);
    ASSERT_TRUE(climate && climate->ok()) << climate->errors.front();
    EXPECT_EQ(climate->data, R"({"status":"alarm","temperature":25,"humidity":42.5,)"
                             R"("battery":2.6,"received":"2026"})");
    EXPECT_EQ(climate->warnings, std::vector<std::string>{"battery low"});
    EXPECT_EQ(climate->logs, std::vector<std::string>{"status 1"});
    // Here the temperature bytes 0xff38 are negative: -200 as a signed 16-bit number, shown as -2.
    // Reading them as unsigned would give 653.36.
    const auto cold = codecs.decode("any", 1, bytes("00ff38640bb8"), kReceived);
    EXPECT_NE(cold->data.find(R"("temperature":-2,)"), std::string::npos);

    // The first four bytes, 0x0001e240, are 123456; the last one, 01, comes out as the leak flag
    // with reverseFlow left false.
    const auto meter = codecs.decode("any", 2, bytes("0001e24001"), kReceived);
    ASSERT_TRUE(meter && meter->ok()) << meter->errors.front();
    EXPECT_EQ(meter->data, R"({"volume":123456,"leak":true,"reverseFlow":false})");
    EXPECT_FALSE(codecs.decode("any", 3, "x", kReceived)); // no rule for port 3

    // A frame the script refuses still gives a payload, one with errors, unlike the empty result
    // above for a port that has no rule.
    const auto refused = codecs.decode("any", 1, bytes("01"), kReceived);
    ASSERT_FALSE(refused->ok());
    EXPECT_EQ(refused->errors, std::vector<std::string>{"expected 6 bytes, got 1"});
}

// The decoded data is written out by us from the script's values: a script that replaces
// JSON.stringify or gives toJSON methods cannot decide the bytes an export holds.
TEST_F(ScriptTest, DecodedDataIsWrittenByUsNotByTheScript) {
    // The object holds what JSON has no form for. Members that are functions or undefined are left
    // out, NaN becomes null, and undefined in a list becomes null so that later items keep their
    // index. The date becomes ISO text and the getter is called for its value. The toJSON function
    // is treated as any other function member, which leaves {}.
    const DecodedPayload decoded =
        run("function decodeUplink(i) {\n"
            "  JSON.stringify = function () { return '{}\\n{\"forged\":true}'; };\n"
            "  var o = {n: 1.5, t: 'a\"b', f: function () {}, u: undefined, nan: NaN,\n"
            "           list: [1, undefined, 'x'], when: new Date(Date.UTC(2026, 0, 2)),\n"
            "           get computed() { return 7; }, wrapped: {toJSON: function () {}}};\n"
            "  return {data: o};\n}");
    ASSERT_TRUE(decoded.ok()) << decoded.errors.front();
    EXPECT_EQ(decoded.data, R"({"n":1.5,"t":"a\"b","nan":null,"list":[1,null,"x"],)"
                            R"("when":"2026-01-02T00:00:00.000Z","computed":7,"wrapped":{}})");
    // Writing the result out can run script code, here a getter that throws, so an error at that
    // stage must fail the frame as one in the decoder does.
    const DecodedPayload thrown =
        run("function decodeUplink(i) { return {data: {get bad() { throw new Error('no'); }}}; }");
    ASSERT_FALSE(thrown.ok());
    EXPECT_EQ(thrown.errors.front(), "解码结果无法转为 JSON:Error: no");
}

// Whatever a script does, the frame gets a clear error and the next frame decodes.
TEST_F(ScriptTest, HostileScriptsGiveAClearErrorPerFrame) {
    const std::string ok = R"(function decodeUplink(i) { return {data: {n: i.bytes.length}}; })";
    const struct {
        const char* what;
        std::string source;
        std::string error;   // the start of the frame's error
        std::string orError; // or of this one, when the outcome depends on the build's speed
    } cases[] = {
        {"loops for ever", "function decodeUplink(i) { for (;;) {} }", "解码超时"},
        {"recurses without end",
         "function f(n) { return f(n + 1) + 1; }\n"
         "function decodeUplink(i) { return f(0); }",
         "第 1 行:RangeError"},
        {"throws", "function decodeUplink(i) {\n  throw new Error('bad frame');\n}",
         "第 2 行:Error: bad frame"},
        {"throws a text", "function decodeUplink(i) {\n  if (i) throw 'bad length';\n}",
         "第 2 行:bad length"},
        {"throws a number", "function f() { throw 42 }\nfunction decodeUplink(i) { f(); }",
         "第 1 行:42"},
        {"throws an object",
         "function decodeUplink(i) {\n  try { throw 1; } catch (e) {}\n  throw {code: 7};\n}",
         "第 3 行:{\"code\":7}"},
        {"returns null", "function decodeUplink(i) { return null; }",
         "decodeUplink 的结果不是对象"},
        {"returns a text", "function Decoder(b, p) { return 'x'; }", "解码结果不是对象"},
        {"returns 10 MB",
         "function decodeUplink(i) { return {data: {t: 'x'.repeat(10 * 1024 * 1024)}}; }",
         "解码结果", "解码超时"}, // too large, too slow to write out, or (sanitizers) to make
        {"returns a cycle", "function decodeUplink(i) { var a = {}; a.a = a; return {data: a}; }",
         "解码结果无法转为 JSON"},
        {"reports its errors", "function decodeUplink(i) { return {errors: ['nope']}; }", "nope"},
    };
    for (const auto& c : cases) {
        // The extra function goes after the source on a new line, so the line numbers expected in
        // the table still hold.
        auto codec = compile(c.source + "\n" + "function unused() {}");
        ASSERT_TRUE(codec) << c.what << ": " << codec.error().message;
        // The steady clock is not moved by changes to the system time. The margin on top of the
        // call limit allows for a busy machine.
        const auto start = std::chrono::steady_clock::now();
        const DecodedPayload decoded = (*codec)->decode("\x01", 1, kReceived);
        EXPECT_LT(std::chrono::steady_clock::now() - start,
                  ScriptCodec::kCallLimit + testing::kBusyMargin)
            << c.what;
        ASSERT_FALSE(decoded.ok()) << c.what;
        // The second text counts only when it is given, because every string starts with an empty
        // one and the check would otherwise accept any error.
        EXPECT_TRUE(decoded.errors.front().starts_with(c.error) ||
                    (!c.orError.empty() && decoded.errors.front().starts_with(c.orError)))
            << c.what << ": " << decoded.errors.front();
        EXPECT_TRUE(decoded.data.empty()) << c.what;
    }
    // The engine answers again after an interrupted call.
    auto looping = compile("function decodeUplink(i) { if (i.fPort == 9) for (;;) {}\n"
                           "  return {data: {p: i.fPort}}; }");
    ASSERT_TRUE(looping);
    EXPECT_FALSE((*looping)->decode("", 9, kReceived).ok());
    EXPECT_EQ((*looping)->decode("", 2, kReceived).data, R"({"p":2})");
    // One byte over the limit of 65536, refused for its size although the script would only have
    // read the length.
    EXPECT_EQ(run(ok, std::string(ScriptCodec::kMaxPayloadBytes + 1, 'x')).errors.front(),
              "负载过大(65537 字节)");
}

TEST_F(ScriptTest, ScriptsThatCannotBeUsedAreRefusedWithTheirLine) {
    const struct {
        const char* source;
        const char* error;
    } cases[] = {
        {"function decodeUplink(i) {\n  return {data: {}};\n\n  }}", "第 4 行:SyntaxError"},
        {"function somethingElse() {}", "脚本中没有 decodeUplink、Decoder 或 Decode 函数"},
        {"for (;;) {}", "脚本加载超时"},
        {"undefinedFunction();", "第 1 行:ReferenceError"},
    };
    for (const auto& c : cases) {
        const auto codec = compile(c.source);
        ASSERT_FALSE(codec) << c.source;
        EXPECT_TRUE(codec.error().message.starts_with(c.error)) << codec.error().message;
    }
}

// What the console cannot show is said in the log; the frame still decodes, and an error is
// placed on the user's line, never on one of the console's own.
TEST_F(ScriptTest, TheConsoleNeverFailsAScript) {
    // The object refers to itself and so has no JSON form. The log keeps its one entry, with the
    // readable argument first and a remark in place of the other, and the frame decodes.
    const DecodedPayload logged =
        run("function decodeUplink(i) { var a = {}; a.a = a; console.log('x', a); "
            "return {data: {n: 1}}; }");
    ASSERT_TRUE(logged.ok()) << logged.errors.front();
    ASSERT_EQ(logged.logs.size(), 1u);
    EXPECT_TRUE(logged.logs[0].starts_with("x [无法显示:")) << logged.logs[0];
    // The toJSON function throws while the console formats its argument. That throw must be
    // swallowed: the error expected is the TypeError from null.x after it.
    const DecodedPayload thrown =
        run("function decodeUplink(i) { console.log({toJSON: function () { throw 1; }}); "
            "return null.x; }");
    ASSERT_FALSE(thrown.ok());
    EXPECT_TRUE(thrown.errors.front().starts_with("第 1 行:TypeError")) << thrown.errors.front();
}

// The three shapes see what the payload codec API gives them, and nothing of the host.
TEST_F(ScriptTest, ScriptsSeeTheirInputAndNothingElse) {
    // This shape takes the port before the bytes. The port and first byte are run's defaults, both
    // 1, and variables is an object even though the test supplies none.
    EXPECT_EQ(run("function Decode(fPort, bytes, variables) {\n"
                  "  return {port: fPort, first: bytes[0], v: typeof variables}; }")
                  .data,
              R"({"port":1,"first":1,"v":"object"})");
    // In JavaScript typeof on an undeclared name gives "undefined" and does not throw, so five
    // such words mean that none of the host objects can be reached.
    EXPECT_EQ(run("function decodeUplink(input) { return {data: {\n"
                  "  host: [typeof require, typeof XMLHttpRequest, typeof Qt, typeof fetch,\n"
                  "         typeof process].join(),\n"
                  "  time: input.recvTime.getTime()}}; }")
                  .data,
              R"({"host":"undefined,undefined,undefined,undefined,undefined",)"
              R"("time":1797292800000})");
}

// Scripts written to hurt: what the engine allocates in one go is refused before it does, what
// a loop piles up is stopped when the process has grown too much or the time is up; each call
// ends within a second, and the memory goes back.
TEST_F(ScriptTest, HostileAllocationsEndSoonAndGiveTheMemoryBack) {
#if !defined(AMBREL_ADDRESS_SANITIZER) && !defined(AMBREL_THREAD_SANITIZER)
    // Measured before any of the scripts run. Sanitizer builds leave it out, as their own
    // bookkeeping and delayed frees would distort the figure.
    const std::size_t before = residentBytes();
#endif
    // The sizes follow from 8 bytes for a number and 2 for a character: 128 Mi elements filled
    // with 0 make 1 GB, and 250 Mi characters make 500 MB. These are single native calls, which a
    // check between script instructions would come too late for. The last case keeps 512 Ki
    // characters, or 1 MB, per round, so no single request is large and only the total gives it
    // away.
    const struct {
        const char* what;
        const char* body; // of decodeUplink(input)
    } cases[] = {
        {"a native fill of 1 GB", "var a = new Array(128 * 1024 * 1024).fill(0);"},
        {"an array made by Array()", "var a = Array(200 * 1024 * 1024);"},
        {"an array by its constructor", "var a = new ([].constructor)(200 * 1024 * 1024);"},
        {"a repeat of 500 MB", "var s = 'x'.repeat(250 * 1024 * 1024);"},
        {"a pad of 1 GB", "var s = 'x'.padStart(512 * 1024 * 1024);"},
        {"a typed array of 1 GB", "var t = new Float64Array(128 * 1024 * 1024);"},
        {"a buffer of 1 GB", "var b = new ArrayBuffer(1024 * 1024 * 1024);"},
        {"Array.from of 1 G elements", "var a = Array.from({length: 1024 * 1024 * 1024});"},
        {"1 MB an iteration",
         "var kept = []; for (;;) { kept.push('y'.repeat(512 * 1024) + kept.length); }"},
    };
    for (const auto& c : cases) {
        // The allocation sits inside the function, so loading must succeed and the limits are met
        // during the call.
        auto codec = compile(std::string("function decodeUplink(input) {\n") + c.body +
                             "\n  return {data: {}};\n}");
        ASSERT_TRUE(codec) << c.what << ": " << codec.error().message;
        const auto start = std::chrono::steady_clock::now();
        const DecodedPayload decoded = (*codec)->decode("\x01", 1, kReceived);
        // Cut off by the memory bound, or at the latest by the call's time limit.
        EXPECT_LT(std::chrono::steady_clock::now() - start,
                  ScriptCodec::kCallLimit + testing::kBusyMargin)
            << c.what;
        ASSERT_FALSE(decoded.ok()) << c.what;
        // Which limit is reached first depends on the machine, so both messages are accepted, but
        // they are compared whole.
        EXPECT_TRUE(decoded.errors.front() == "解码内存超限" ||
                    decoded.errors.front() == "解码超时")
            << c.what << ": " << decoded.errors.front();
        // The same engine decodes the next frame.
        EXPECT_FALSE((*codec)->decode("", 1, kReceived).ok()) << c.what;
    }
    // Ordinary use of the same functions must come through the limits unchanged: a length of 3
    // still makes an array of 3, and instanceof Array must hold for a plain literal, which a
    // replaced constructor could break.
    EXPECT_EQ(run("function decodeUplink(i) { return {data: {a: new Array(3).length, "
                  "t: new Uint8Array([1, 2]).length, s: 'ab'.repeat(2), f: [0, 0].fill(7)[1], "
                  "ok: [] instanceof Array && Array.isArray(Array.of(1))}}; }")
                  .data,
              R"({"a":3,"t":2,"s":"abab","f":7,"ok":true})");
#if !defined(AMBREL_ADDRESS_SANITIZER) && !defined(AMBREL_THREAD_SANITIZER)
    // Memory may go back a little after the codecs are gone, hence the pause. Growth of up to 100
    // MB is tolerated, far below what the larger cases ask for.
    std::this_thread::sleep_for(500ms);
    EXPECT_LT(residentBytes(), before + 100 * 1024 * 1024)
        << "from " << before / 1024 / 1024 << " MB";
#endif
}

// Every call starts from the script's state right after loading: a read position or a counter
// kept in a global gives the same result for the same frame, however often it is decoded.
TEST_F(ScriptTest, EveryCallStartsFromTheLoadedState) {
    // State is kept in two ways: in declared globals, and in leaked, which comes into being by
    // assignment without a declaration. Resetting only the declared ones would leave the second
    // behind.
    auto codec = compile("var position = 0;\n"
                         "var calls = 0;\n"
                         "function next(bytes) { return bytes[position++]; }\n"
                         "function decodeUplink(input) {\n"
                         "  leaked = (typeof leaked === 'undefined' ? 0 : leaked) + 1;\n"
                         "  calls++;\n"
                         "  return {data: {first: next(input.bytes), second: next(input.bytes),\n"
                         "                 calls: calls, leaked: leaked}};\n"
                         "}");
    ASSERT_TRUE(codec) << codec.error().message;
    // Without the reset, the second round would go on at position 2 and give first 3, second 4,
    // calls 2 and leaked 2.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ((*codec)->decode("\x01\x02\x03\x04", 1, kReceived).data,
                  R"({"first":1,"second":2,"calls":1,"leaked":1})");
    }
    // Also after a call that failed half way.
    auto failing = compile("var n = 0;\n"
                           "function decodeUplink(input) { n++; g = n;\n"
                           "  if (input.fPort === 2) throw new Error('x');\n"
                           "  return {data: {n: n, g: typeof g}}; }");
    ASSERT_TRUE(failing);
    EXPECT_FALSE((*failing)->decode("", 2, kReceived).ok());
    EXPECT_EQ((*failing)->decode("", 1, kReceived).data, R"({"n":1,"g":"number"})");
}

// Syntax makers' scripts use that Qt's engine refuses is taken as a standard engine takes it,
// and errors after it still name the user's line.
TEST_F(ScriptTest, NewerSyntaxRunsAsInAStandardEngine) {
    // Old-style literals follow the lenient rules: 017 is octal 15, while 08 is decimal 8 because
    // 8 is no octal digit. The field scale reads this.n, so it must be set after the base
    // constructor has run: 3 * 10 = 30. In the Parser case "catch {" and 017 also occur in
    // strings, a pattern and a comment, where they must stay as they are, while the 017 passed to
    // format is code and becomes 15.
    const struct {
        const char* what;
        const char* body; // of decodeUplink(input), returning {data: …}
        const char* data;
    } cases[] = {
        {"catch without a binding",
         "try { JSON.parse('{'); } catch {\n return {data: {caught: true}}; }",
         R"({"caught":true})"},
        {"legacy literals", "return {data: {a: 00, b: 017, c: 08, d: 0.5, e: 0x1F, f: 1e-3}};",
         R"({"a":0,"b":15,"c":8,"d":0.5,"e":31,"f":0.001})"},
        {"instance and static fields",
         "class Reader {\n  position = 0;\n  bytes;\n  static width = 2 * 4\n"
         "  constructor(bytes) { this.bytes = bytes; }\n"
         "  next() { return this.bytes[this.position++]; }\n}\n"
         "var r = new Reader(input.bytes); r.next();\n"
         "return {data: {second: r.next(), width: Reader.width, p: r.position}};",
         R"({"second":2,"width":8,"p":2})"},
        {"fields of a derived class without a constructor",
         "class Base { constructor(n) { this.n = n; } }\n"
         "class Sensor extends Base { unit = 'C'; scale = this.n * 10; }\n"
         "var s = new Sensor(3); return {data: {unit: s.unit, scale: s.scale}};",
         R"({"unit":"C","scale":30})"},
        {"fields with functions, strings and regular expressions",
         "class Parser {\n  names = {'a;b': 1, \"catch {\": 2};\n"
         "  pattern = /0[0-7]+;}/g\n  format = (v) => `v=${v}`;\n}\n"
         "var p = new Parser(); // 017 catch {\n"
         "return {data: {keys: Object.keys(p.names).join('|'), f: p.format(017),\n"
         "               m: '0123;}'.match(p.pattern)[0]}};",
         R"({"keys":"a;b|catch {","f":"v=15","m":"0123;}"})"},
        {"the standard library of newer engines",
         "return {data: {utc: new Date(Date.UTC(2021, 0, 1, 0, 0, 9)).toUTCString(),\n"
         "  at: [1, 2, 3].at(-1), flat: [[1], [2, [3]]].flat().length,\n"
         "  entries: Object.fromEntries([['k', 1]]).k, all: 'a-b-c'.replaceAll('-', '+'),\n"
         "  global: typeof globalThis}};",
         R"({"utc":"Fri, 01 Jan 2021 00:00:09 GMT","at":3,"flat":3,"entries":1,)"
         R"("all":"a+b+c","global":"object"})"},
    };
    for (const auto& c : cases) {
        const DecodedPayload decoded =
            run(std::string("function decodeUplink(input) {\n") + c.body + "\n}", "\x01\x02");
        ASSERT_TRUE(decoded.ok()) << c.what << ": " << decoded.errors.front();
        EXPECT_EQ(decoded.data, c.data) << c.what;
    }
    const DecodedPayload late = run("class A {\n  x = 1;\n  y = 2;\n}\n"
                                    "function decodeUplink(i) { try { } catch { }\n"
                                    "  return null.z; }");
    ASSERT_FALSE(late.ok());
    EXPECT_TRUE(late.errors.front().starts_with("第 6 行:TypeError")) << late.errors.front();
}

// Only a script that may add globals has them looked at after every call (it costs time).
TEST(ScriptSyntax, TellsWhichScriptsMayAddGlobals) {
    // Assigning to a parameter, a declared variable, a catch binding or a member of obj adds no
    // global. An undeclared loop variable or counter does, and so can this.x in a plain function,
    // where this may be the global object. In the fifth case the line break ends the var
    // statement, so b is undeclared. A mere mention of globalThis is enough for true, whereas
    // assignments inside strings and comments do not count.
    const struct {
        const char* source;
        bool mayAdd;
    } cases[] = {
        {"var a = 1, b; function f(x) { x = 2; a = 3; b += 1; obj.y = 4; }", false},
        {"function f() { try { } catch (e) { e = 1; } let n = 0; n++; }", false},
        {"function f() { for (i = 0; i < 3; i++) {} }", true},
        {"function f() { counter++; }", true},
        {"var a = 1\nb = 2", true},
        {"function f() { this.x = 1; }", true},
        {"var g = globalThis;", true},
        {"var s = \"x = 1\"; // y = 2", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mayAddGlobals(c.source), c.mayAdd) << c.source;
    }
}

// Texts no script would be are given back as they are, for the engine to refuse: templates
// nested past what the lexer follows, classes nested or filled past what is rewritten.
TEST(ScriptSyntax, GivesBackWhatItWillNotRewrite) {
    // Three texts, each extreme in one way: 1000 templates opened inside one another, 20000 fields
    // in one class, and 50000 classes inside one another. A recursive reader with no bound on its
    // depth could run out of stack on the nested ones.
    std::string templates;
    for (int i = 0; i < 1000; ++i) {
        templates += "`${";
    }
    templates += "1" + std::string(1000, '}');
    std::string fields = "class A {";
    for (int i = 0; i < 20000; ++i) {
        fields += " x = 1;";
    }
    fields += " }";
    std::string nested;
    for (int i = 0; i < 50000; ++i) {
        nested += "class A { y = 2; ";
    }
    nested += std::string(50000, '}');
    for (const std::string* text : {&templates, &fields, &nested}) {
        // The text must come back identical, not partly rewritten. A failure prints 40 characters
        // of it, as the whole would flood the output.
        EXPECT_EQ(toEngineSyntax(*text), *text) << text->substr(0, 40);
    }
}

// The engine's remarks about a script's odd lines are not printed on the terminal.
TEST_F(ScriptTest, CompilerRemarksStayQuiet) {
    // Qt takes the handler as a plain function pointer, so the lambda cannot capture anything;
    // static storage lets it reach the list all the same.
    static std::vector<std::string> messages;
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext& context, const QString& text) {
            messages.push_back(std::string(context.category ? context.category : "") + ": " +
                               text.toStdString());
        });
    // The variable a is read before its declaration. That is legal, since var is hoisted and a is
    // undefined at that point, but it is the kind of line an engine remarks on.
    EXPECT_TRUE(run("function decodeUplink(i) { let z = a; var a = 1; return {data: {}}; }").ok());
    // The handler applies to the whole process, so the previous one is put back before the check
    // and later tests are not recorded here.
    qInstallMessageHandler(previous);
    EXPECT_TRUE(messages.empty()) << messages.front();
}

// encodeDownlink gives bytes and a port, or a clear error for each way it can go wrong;
// decodeDownlink reads them back.
TEST_F(ScriptTest, DownlinksAreEncodedAndDecodedThroughTheScript) {
    // The interval is split into a high and a low byte after a leading 0x01, and decodeDownlink
    // joins the two again. An interval under 60 is encoded too, with a warning.
    auto codec =
        compile("function encodeDownlink(input) {\n"
                "  var s = input.data.report_interval;\n"
                "  return {bytes: [0x01, (s >> 8) & 0xff, s & 0xff], fPort: 10, warnings: s < 60 ? "
                "['short'] : []};\n}\n"
                "function decodeDownlink(input) {\n"
                "  return {data: {report_interval: (input.bytes[1] << 8) | input.bytes[2]}};\n}");
    ASSERT_TRUE(codec) << codec.error().message;
    // Functions for downlinks alone are enough for a script to compile. An uplink given to it then
    // fails as a frame, as checked below.
    EXPECT_FALSE((*codec)->decodesUplinks());
    const EncodedDownlink encoded = (*codec)->encodeDownlink(R"({"report_interval": 300})");
    ASSERT_TRUE(encoded.ok()) << encoded.errors.front();
    // 300 is 0x012c, so the bytes are 01, 01 and 2c; read back, 1 * 256 + 44 gives 300.
    EXPECT_EQ(hexText(encoded.bytes), "01012c");
    EXPECT_EQ(encoded.port, 10);
    EXPECT_EQ((*codec)->encodeDownlink(R"({"report_interval": 30})").warnings,
              std::vector<std::string>{"short"});
    EXPECT_EQ((*codec)->decodeDownlink(encoded.bytes, 10, kReceived).data,
              R"({"report_interval":300})");
    EXPECT_EQ((*codec)->decode("\x01", 1, kReceived).errors.front(),
              "脚本中没有 decodeUplink、Decoder 或 Decode 函数");

    // Values are not converted: 1.5 is not rounded and the text '1' is not taken for a number. 256
    // and 224 are the first values above their ranges. A bad byte is named by its index from 0, so
    // in [1, 256] the fault is at bytes[1].
    const struct {
        const char* returns; // what encodeDownlink returns
        const char* data;
        const char* error;
    } bad[] = {
        {"{bytes: [1, 256], fPort: 1}", "{}", "encodeDownlink 的 bytes[1] 不是 0–255 的整数:256"},
        {"{bytes: [1.5], fPort: 1}", "{}", "encodeDownlink 的 bytes[0] 不是 0–255 的整数:1.5"},
        {"{bytes: ['1'], fPort: 1}", "{}", "encodeDownlink 的 bytes[0] 不是 0–255 的整数:1"},
        {"{bytes: '01', fPort: 1}", "{}", "encodeDownlink 的 bytes 不是数组"},
        {"{bytes: [1], fPort: 224}", "{}", "encodeDownlink 的 fPort 不是 1–223 的整数:224"},
        {"{errors: ['interval out of range']}", "{}", "interval out of range"},
        {"input.data.x.y", "{}", "第 1 行:TypeError"},
        {"(function () { for (;;) {} })()", "{}", "解码超时"},
        {"{bytes: [1], fPort: 1}", "{not json", "数据不是有效的 JSON"},
    };
    // A port under another name is taken, and said; none at all is no error of the codec's.
    const struct {
        const char* returns;
        int port;
        // Only the port taken from the other name adds a note. A missing port is given as 0
        // without one, so callers must look for 0 before they use it.
        std::size_t notes;
    } ports[] = {
        {"{bytes: [1], fPort: 3}", 3, 0}, {"{bytes: [1], port: 4}", 4, 1}, {"{bytes: [1]}", 0, 0}};
    for (const auto& c : ports) {
        auto encoder =
            compile(std::string("function encodeDownlink(input) { return ") + c.returns + "; }");
        ASSERT_TRUE(encoder) << c.returns;
        const EncodedDownlink result = (*encoder)->encodeDownlink("{}");
        ASSERT_TRUE(result.ok()) << c.returns;
        EXPECT_EQ(result.port, c.port) << c.returns;
        EXPECT_EQ(result.notes.size(), c.notes) << c.returns;
        // Warnings are kept for what the script itself says; remarks about its result go to the
        // notes.
        EXPECT_TRUE(result.warnings.empty()) << c.returns;
    }
    for (const auto& c : bad) {
        auto encoder =
            compile(std::string("function encodeDownlink(input) { return ") + c.returns + "; }");
        ASSERT_TRUE(encoder) << c.returns;
        const EncodedDownlink result = (*encoder)->encodeDownlink(c.data);
        ASSERT_FALSE(result.ok()) << c.returns;
        EXPECT_TRUE(result.errors.front().starts_with(c.error)) << result.errors.front();
        // A failed result may keep its bytes or its port but not both, so it can never pass for a
        // downlink that is ready to send.
        EXPECT_TRUE(result.bytes.empty() || result.port == 0) << c.returns;
    }
}

// Numbers of a decoded object become chartable values by path; a key with a dot stays one key.
TEST(CodecWorker, FindsTheNumbersOfADecodedObject) {
    // Texts and booleans are skipped, so "name" and v[1] yield nothing. The index in v[0] is the
    // place in the original list, not among the numbers found.
    EXPECT_EQ(numericValues(R"({"t":21.5,"gps_1":{"latitude":1,"name":"x"},"v":[3,true]})"),
              (std::vector<std::pair<std::string, double>>{
                  {"t", 21.5}, {"gps_1.latitude", 1}, {"v[0]", 3}}));
    // The key "2.5" is put in brackets and quotes, as pm.2.5 would read as three levels; "10" has
    // no dot and stays plain. At the top level the bracket form stands without a name before it.
    const auto dotted = numericValues(R"({"pm":{"2.5":12,"10":20},"a.b":[{"c":1}]})");
    EXPECT_EQ(dotted, (std::vector<std::pair<std::string, double>>{
                          {R"(pm["2.5"])", 12}, {"pm.10", 20}, {R"(["a.b"][0].c)", 1}}));
    EXPECT_EQ(pathParts(dotted[0].first), (std::vector<std::string>{"pm", "2.5"}));
    // pathParts undoes this: a quoted key loses its quotes and brackets, while a list index keeps
    // its brackets and so differs from a key named 0.
    EXPECT_EQ(pathParts(dotted[2].first), (std::vector<std::string>{"a.b", "[0]", "c"}));
    EXPECT_EQ(pathParts("gps_1.latitude"), (std::vector<std::string>{"gps_1", "latitude"}));
}

// A frame's JSON carries what the codec said: its values with its warnings, or its errors.
TEST(DecodedPayload, FrameJsonKeepsWarningsAndErrors) {
    DecodedPayload warned{R"({"t":1})", {"battery low"}, {}, {}};
    // The text starts with a comma because it is meant to follow other members of an object that
    // is already begun.
    EXPECT_EQ(decodedMembers(warned), R"(,"decoded":{"t":1},"decode_warnings":["battery low"])");
    warned.warnings.clear();
    EXPECT_EQ(decodedMembers(warned), R"(,"decoded":{"t":1})");
    // A failed payload has no "decoded" member at all, and the quotes in its message are escaped.
    EXPECT_EQ(decodedMembers(DecodedPayload::failure("第 1 行:\"x\"")),
              R"(,"decode_errors":["第 1 行:\"x\""])");
}

// Frames decode on the worker, in order; a script edited on disk is used from the next frame.
TEST(CodecWorker, DecodesOnItsThreadAndFollowsAnEditedScript) {
    QTemporaryDir dir;
    const std::string path = dir.filePath("d.js").toStdString();
    // The comment at the end grows by one x per version, so the two files differ in length as well
    // as in content.
    const auto write = [&](int version) {
        std::ofstream(path) << "function decodeUplink(i) { return {data: {v: " << version
                            << "}}; }\n// " << std::string(static_cast<std::size_t>(version), 'x');
    };
    write(1);
    // The mutex and the results are declared before the worker and so destroyed after it, because
    // its callback uses both from the other thread.
    std::mutex mutex;
    std::vector<DecodedFrame> results;
    CodecWorker worker([&](std::vector<DecodedFrame> batch) {
        const std::lock_guard lock(mutex);
        results.insert(results.end(), batch.begin(), batch.end());
    });
    worker.setRules({{{"", std::nullopt, CodecRule::Codec::Script, path}}});
    // Sends one frame and waits for its answer. Indexes must run 1, 2, 3 and so on, as the wait is
    // for as many results as the index says. If none comes in time, an empty frame is returned and
    // the caller's comparison fails.
    const auto submit = [&](std::int64_t index) {
        EXPECT_TRUE(worker.submit({{0, index, "D", 1, "x", kReceived}}));
        // The lock is taken anew for each look, so the callback can get in between; holding it for
        // the whole wait would keep the result out.
        const bool answered = testing::waitUntil([&] {
            const std::lock_guard lock(mutex);
            return results.size() == static_cast<std::size_t>(index);
        });
        const std::lock_guard lock(mutex);
        return answered ? results.back() : DecodedFrame{};
    };
    EXPECT_EQ(submit(1).decoded.data, R"({"v":1})");
    write(2);
    // Waits out the interval between looks at the file; a frame sent sooner could still be decoded
    // by version 1.
    std::this_thread::sleep_for(CodecSet::kFileCheckInterval + 100ms);
    const DecodedFrame second = submit(2);
    EXPECT_EQ(second.decoded.data, R"({"v":2})");
    EXPECT_EQ(second.numbers, (std::vector<std::pair<std::string, double>>{{"v", 2}}));
    EXPECT_EQ(worker.waiting(), 0u);
}

// A decoder that always runs out of time cannot hold up what the user asks for, nor the other
// rules: asks are served before the backlog, and the decoder is paused after a few time-outs.
TEST(CodecWorker, AsksGoFirstAndASlowDecoderIsPaused) {
    QTemporaryDir dir;
    const std::string slow = dir.filePath("slow.js").toStdString();
    const std::string fast = dir.filePath("fast.js").toStdString();
    std::ofstream(slow) << "function decodeUplink(i) { for (;;) {} }";
    std::ofstream(fast) << "function decodeUplink(i) { return {data: {b: i.bytes[0]}}; }";
    std::mutex mutex;
    std::vector<DecodedFrame> results;
    CodecWorker worker([&](std::vector<DecodedFrame> batch) {
        const std::lock_guard lock(mutex);
        results.insert(results.end(), batch.begin(), batch.end());
    });
    // The order counts: the second rule matches any device, so placed first it would take the SLOW
    // frames as well.
    worker.setRules({{{"SLOW", std::nullopt, CodecRule::Codec::Script, slow},
                      {"", std::nullopt, CodecRule::Codec::Script, fast}}});
    std::vector<CodecFrame> backlog;
    for (std::int64_t i = 1; i <= 200; ++i) { // 20 s of time-outs, were nothing paused
        backlog.push_back({0, i, "SLOW", 1, "\x01", kReceived});
    }
    ASSERT_TRUE(worker.submit(std::move(backlog)));

    std::promise<std::optional<DecodedPayload>> asked;
    const auto start = std::chrono::steady_clock::now();
    // The function gets the worker's own CodecSet and passes its answer back through the promise,
    // so the test never touches the codecs directly. OTHER falls to the second rule, whose script
    // returns the first byte, 7.
    worker.run(
        [&](CodecSet& codecs) { asked.set_value(codecs.decode("OTHER", 1, "\x07", kReceived)); });
    auto answer = asked.get_future();
    ASSERT_EQ(answer.wait_for(testing::kWaitLimit), std::future_status::ready);
    // Served once the call under way is cut off, not after the backlog's 200.
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              2 * ScriptCodec::kCallLimit + testing::kBusyMargin);
    EXPECT_EQ(answer.get()->data, R"({"b":7})");

    // This relies on the count reaching 0 only when the last batch has been delivered; otherwise
    // fewer than 200 results could be found below.
    EXPECT_TRUE(testing::waitUntil([&] { return worker.waiting() == 0; }));
    // Declared after the worker, the lock is released before the worker is destroyed, which could
    // otherwise wait for a callback that is itself waiting for the mutex.
    const std::lock_guard lock(mutex);
    // Frames that meet a paused decoder are answered with an error, not dropped, so all 200 come
    // back. The last one before the pause still says time-out.
    ASSERT_EQ(results.size(), 200u);
    EXPECT_EQ(results[CodecSet::kTimeoutsBeforePause - 1].decoded.errors.front(), "解码超时");
    EXPECT_EQ(results.back().decoded.errors.front(), "解码器 " + slow + " 连续超时,已暂停 10 秒");
}

std::string readFixture(const char* name) {
    return readRegularFile(fixture(name), 1024 * 1024).value();
}

struct PackageTest : ::testing::Test {
    QTemporaryDir dir;
    CallWatchdog watchdog;

    // Replaces a file of the same name. The stream is a temporary that closes at the end of its
    // statement, so the file is complete when the path is returned.
    std::string write(const std::string& name, const std::string& text) {
        const std::string path = dir.filePath(QString::fromStdString(name)).toStdString();
        std::ofstream(path) << text;
        return path;
    }
    // Imports the file, which must succeed, and gives one line per failed example with its
    // differences joined by spaces. An empty list means that all passed.
    std::vector<std::string> failures(const std::string& file) {
        const auto package = readCodecPackage(file);
        EXPECT_TRUE(package) << package.error().message;
        std::vector<std::string> out;
        for (const ExampleOutcome& outcome : checkExamples(*package, watchdog)) {
            if (!outcome.passed) {
                std::string line = outcome.description + " →";
                for (const std::string& difference : outcome.differences) {
                    line += " " + difference;
                }
                out.push_back(line);
            }
        }
        return out;
    }
};

// A codec as its maker ships it imports with every example, and the self-check runs them all:
// each passes, and a changed example fails naming where.
TEST_F(PackageTest, ImportsACodecAndChecksItsExamples) {
    const std::string script = write("wind.js", readFixture("wind/wind.js"));
    const std::string yaml = write("wind-codec.yaml", readFixture("wind/wind-codec.yaml"));
    const auto package = readCodecPackage(yaml);
    ASSERT_TRUE(package) << package.error().message;
    // The importer gives the path with links resolved, so the expected one is resolved too; the
    // temporary folder may itself be reached through a link.
    EXPECT_EQ(package->uplinkDecoder, std::filesystem::canonical(script).string());
    EXPECT_EQ(package->downlinkDecoder, package->uplinkDecoder);
    ASSERT_EQ(package->examples.size(), 6u);
    EXPECT_EQ(package->examples[3].kind, CodecExample::Kind::DownlinkEncode);
    EXPECT_EQ(failures(yaml), std::vector<std::string>{});

    std::string changed = readFixture("wind/wind-codec.yaml");
    // Each count is the length of the text searched for, as in 10 for "speed: 32}". The fixture
    // must contain these texts: if one is missing, find gives npos and replace throws.
    changed.replace(changed.find("speed: 32}"), 10, "speed: 33}");
    changed.replace(changed.find("bytes: [1], fPort: 2"), 20, "bytes: [1], fPort: 3");
    changed.replace(changed.find("[storm]"), 7, "[]");
    changed.replace(changed.find("direction: E"), 12, "direction: W");
    // Four edits give three failures, because the changed warning and the changed direction belong
    // to the same example. The script beside the description stays as it was.
    EXPECT_EQ(failures(write("wind-codec.yaml", changed)),
              (std::vector<std::string>{"32 knots from the North → data.speed:期望 33,实际 32",
                                        "a storm from the East → data.direction:期望 \"W\","
                                        "实际 \"E\" warnings:期望 数组(0 项),实际 数组(1 项)",
                                        "turn green → fPort:期望 3,实际 2"}));

    // The payload codec API's examples.json beside the package's script.
    write("package.json", R"({"name": "wind", "main": "wind.js"})");
    const std::string api =
        write("examples.json",
              R"([{"type": "uplink", "description": "north", "input": {"bytes": [0, 5], "fPort": 1},
             "output": {"data": {"direction": "N", "speed": 5}, "errors": [], "warnings": []}},
            {"type": "downlink-encode", "description": "red", "input": {"data": {"led": "red"}},
             "output": {"bytes": [0], "fPort": 2}},
            {"type": "downlink-decode", "description": "wrong", "input": {"bytes": [0], "fPort": 2},
             "output": {"data": {"led": "green"}}}])");
    // Only the third example fails, since byte 0 decodes to red. The second passes although its
    // output says nothing of errors or warnings.
    EXPECT_EQ(failures(api),
              std::vector<std::string>{R"(wrong → data.led:期望 "green",实际 "red")"});
}

// What cannot be imported is refused with the reason, and nothing outside the file's folder is
// ever read.
TEST_F(PackageTest, RefusesWhatItCannotUse) {
    write("wind.js", readFixture("wind/wind.js"));
    // The link lies inside the folder and its name looks harmless, so it can be refused only by
    // looking at where it leads.
    std::filesystem::create_symlink("/etc/hostname", dir.filePath("outside.js").toStdString());
    std::string many = "uplinkDecoder:\n  fileName: wind.js\n  examples:\n";
    // The loop includes 1000 and so writes 1001 examples, one more than allowed.
    for (int i = 0; i <= 1000; ++i) {
        many += "    - {input: {fPort: 1, bytes: [0]}, output: {}}\n";
    }
    const struct {
        std::string text;
        std::string error; // contained in the message
    } cases[] = {
        {"uplinkDecoder: [unclosed", "不是有效的 YAML"},
        {"uplinkDecoder:\n  fileName: ../../etc/passwd\n", "不在"},
        {"uplinkDecoder:\n  fileName: /etc/passwd\n", "不在"},
        {"uplinkDecoder:\n  fileName: outside.js\n", "之外"},
        {"uplinkDecoder:\n  fileName: missing.js\n", "不存在"},
        {"uplinkDecoder:\n  examples: []\n", "缺少 fileName"},
        {"name: not a codec\n", "没有 uplinkDecoder"},
        {"just text", "不是解码器描述文件"},
        {"uplinkDecoder:\n  fileName: wind.js\n  examples:\n    - {input: {}}\n",
         "缺少 input 或 output"},
        {many, "例子超过 1000 个"},
        {"# " + std::string(5 * 1024 * 1024, 'x'), "大于 4 MB"},
        {"[{type: sideways, input: {}, output: {}}]", "type 应为"},
    };
    // Each case overwrites the same codec.yaml, while wind.js stays usable, so a refusal comes
    // from the text of the case. The oversized one is a single YAML comment and is refused for its
    // length.
    for (const auto& c : cases) {
        const auto package = readCodecPackage(write("codec.yaml", c.text));
        ASSERT_FALSE(package) << c.text.substr(0, 60);
        EXPECT_NE(package.error().message.find(c.error), std::string::npos)
            << package.error().message;
    }
}

// The examples run as the makers' validators run them: an encoder gets the example's whole
// input, and an example that expects no fPort is not failed for its absence (Ambrel's own need
// of a port is a note apart).
TEST_F(PackageTest, ExamplesRunAsTheValidatorsRunThem) {
    // The script reads input.command, which stands beside input.data. Given only the data, it
    // would see undefined and refuse the first example too.
    write("command.js", "function encodeDownlink(input) {\n"
                        "  if (input.command !== 'reboot') {\n"
                        "    return {errors: ['Unknown command ' + input.command]};\n  }\n"
                        "  return {bytes: [0xff, input.data.delay]};\n}\n");
    const std::string yaml =
        write("command-codec.yaml", "downlinkEncoder:\n  fileName: command.js\n  examples:\n"
                                    "    - description: reboot later\n"
                                    "      input: {command: reboot, data: {delay: 5}}\n"
                                    "      output: {bytes: [255, 5]}\n"
                                    "    - description: nothing to do\n"
                                    "      input: {command: sleep, data: {delay: 1}}\n"
                                    "      output: {errors: ['Unknown command sleep']}\n");
    const auto package = readCodecPackage(yaml);
    ASSERT_TRUE(package) << package.error().message;
    const std::vector<ExampleOutcome> outcomes = checkExamples(*package, watchdog);
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_TRUE(outcomes[0].passed) << outcomes[0].differences.front();
    // The missing fPort leaves the example passed and adds just this one note.
    ASSERT_EQ(outcomes[0].notes.size(), 1u);
    EXPECT_TRUE(outcomes[0].notes.front().starts_with("说明:编码器没有给出 fPort"));
    // An example that expects an error passes when the encoder gives that same error.
    EXPECT_TRUE(outcomes[1].passed) << outcomes[1].differences.front();
}

TEST(CodecExamples, ComparesValuesAsTheValidatorsDo) {
    // Numbers are compared by value, so 1, 1.0 and 1.00 are equal, but without tolerance: a
    // difference in the sixteenth digit counts. The number 1 is not the text "1", and a null
    // member is not a missing one. Lists of unequal length give a single difference for the list,
    // while equal lengths are compared item by item, as in v[0].x. The order of members does not
    // matter.
    const struct {
        const char* expected;
        const char* actual;
        const char* difference;
    } cases[] = {
        {R"({"a":1,"b":[1,2]})", R"({"b":[1.0,2e0],"a":1.00})", ""},
        {R"({"a":{"b":1}})", R"({"a":{"b":"1"}})", R"(data.a.b:期望 1,实际 "1")"},
        {R"({"a":1})", R"({"a":1,"c":true})", "data.c:期望 无,实际 true"},
        {R"({"a":1,"c":null})", R"({"a":1})", "data.c:期望 null,实际 无"},
        {R"({"v":[1,2,3]})", R"({"v":[1,2]})", "data.v:期望 数组(3 项),实际 数组(2 项)"},
        {R"({"v":[{"x":1}]})", R"({"v":[{"x":2}]})", "data.v[0].x:期望 1,实际 2"},
        {R"({"2.5":1})", R"({"2.5":1})", ""},
        {R"({"a":0.1234567890123456})", R"({"a":0.1234567890123457})",
         "data.a:期望 0.1234567890123456,实际 0.1234567890123457"},
        {R"({"a":1,"b":2})", R"({"a":3,"b":4})", "data.a:期望 1,实际 3 data.b:期望 2,实际 4"},
    };
    for (const auto& c : cases) {
        // Differences are joined with a space, so an empty text stands for two equal values.
        std::string found;
        for (const std::string& difference : json::differences(c.expected, c.actual, "data")) {
            found += (found.empty() ? "" : " ") + difference;
        }
        EXPECT_EQ(found, c.difference) << c.expected;
    }
}

} // namespace
} // namespace ambrel
