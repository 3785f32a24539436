#include "codecs/CodecSet.h"
#include "codecs/CodecWorker.h"
#include "core/Hex.h"

#include <QTemporaryDir>
#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

namespace ambrel {
namespace {

using namespace std::chrono_literals;

const WallTime kReceived = WallTime(std::chrono::sys_days(std::chrono::year(2026) / 12 / 15));

std::string bytes(std::string_view hex) {
    return decodeHex(hex).value();
}

std::string fixture(const char* name) {
    return std::string(AMBREL_CODEC_FIXTURES) + "/" + name;
}

struct ScriptTest : ::testing::Test {
    CallWatchdog watchdog;

    Result<std::unique_ptr<ScriptCodec>> compile(const std::string& source) {
        return ScriptCodec::compile(source, "test.js", watchdog);
    }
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
    const auto climate = codecs.decode("any", 1, bytes("0109c4550a28"), kReceived);
    ASSERT_TRUE(climate && climate->ok()) << climate->errors.front();
    EXPECT_EQ(climate->data, R"({"status":"alarm","temperature":25,"humidity":42.5,)"
                             R"("battery":2.6,"received":"2026"})");
    EXPECT_EQ(climate->warnings, std::vector<std::string>{"battery low"});
    EXPECT_EQ(climate->logs, std::vector<std::string>{"status 1"});
    const auto cold = codecs.decode("any", 1, bytes("00ff38640bb8"), kReceived);
    EXPECT_NE(cold->data.find(R"("temperature":-2,)"), std::string::npos);

    const auto meter = codecs.decode("any", 2, bytes("0001e24001"), kReceived);
    ASSERT_TRUE(meter && meter->ok()) << meter->errors.front();
    EXPECT_EQ(meter->data, R"({"volume":123456,"leak":true,"reverseFlow":false})");
    EXPECT_FALSE(codecs.decode("any", 3, "x", kReceived)); // no rule for port 3

    const auto refused = codecs.decode("any", 1, bytes("01"), kReceived);
    ASSERT_FALSE(refused->ok());
    EXPECT_EQ(refused->errors, std::vector<std::string>{"expected 6 bytes, got 1"});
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
        auto codec = compile(c.source + "\n" + "function unused() {}");
        ASSERT_TRUE(codec) << c.what << ": " << codec.error().message;
        const auto start = std::chrono::steady_clock::now();
        const DecodedPayload decoded = (*codec)->decode("\x01", 1, kReceived);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << c.what;
        ASSERT_FALSE(decoded.ok()) << c.what;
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
    const DecodedPayload logged =
        run("function decodeUplink(i) { var a = {}; a.a = a; console.log('x', a); "
            "return {data: {n: 1}}; }");
    ASSERT_TRUE(logged.ok()) << logged.errors.front();
    ASSERT_EQ(logged.logs.size(), 1u);
    EXPECT_TRUE(logged.logs[0].starts_with("x [无法显示:")) << logged.logs[0];
    const DecodedPayload thrown =
        run("function decodeUplink(i) { console.log({toJSON: function () { throw 1; }}); "
            "return null.x; }");
    ASSERT_FALSE(thrown.ok());
    EXPECT_TRUE(thrown.errors.front().starts_with("第 1 行:TypeError")) << thrown.errors.front();
}

// The three shapes see what the payload codec API gives them, and nothing of the host.
TEST_F(ScriptTest, ScriptsSeeTheirInputAndNothingElse) {
    EXPECT_EQ(run("function Decode(fPort, bytes, variables) {\n"
                  "  return {port: fPort, first: bytes[0], v: typeof variables}; }")
                  .data,
              R"({"port":1,"first":1,"v":"object"})");
    EXPECT_EQ(run("function decodeUplink(input) { return {data: {\n"
                  "  host: [typeof require, typeof XMLHttpRequest, typeof Qt, typeof fetch,\n"
                  "         typeof process].join(),\n"
                  "  time: input.recvTime.getTime()}}; }")
                  .data,
              R"({"host":"undefined,undefined,undefined,undefined,undefined",)"
              R"("time":1797292800000})");
}

// Numbers of a decoded object become chartable values by path.
TEST(CodecWorker, FindsTheNumbersOfADecodedObject) {
    EXPECT_EQ(numericValues(R"({"t":21.5,"gps_1":{"latitude":1,"name":"x"},"v":[3,true]})"),
              (std::vector<std::pair<std::string, double>>{
                  {"t", 21.5}, {"gps_1.latitude", 1}, {"v[0]", 3}}));
}

// Frames decode on the worker, in order; a script edited on disk is used from the next frame.
TEST(CodecWorker, DecodesOnItsThreadAndFollowsAnEditedScript) {
    QTemporaryDir dir;
    const std::string path = dir.filePath("d.js").toStdString();
    const auto write = [&](int version) {
        std::ofstream(path) << "function decodeUplink(i) { return {data: {v: " << version
                            << "}}; }\n// " << std::string(static_cast<std::size_t>(version), 'x');
    };
    write(1);
    std::mutex mutex;
    std::vector<DecodedFrame> results;
    CodecWorker worker([&](std::vector<DecodedFrame> batch) {
        const std::lock_guard lock(mutex);
        results.insert(results.end(), batch.begin(), batch.end());
    });
    worker.setRules({{{"", std::nullopt, CodecRule::Codec::Script, path}}});
    const auto submit = [&](std::int64_t index) {
        EXPECT_TRUE(worker.submit({{0, index, "D", 1, "x", kReceived}}));
        for (int i = 0; i < 500; ++i) {
            {
                const std::lock_guard lock(mutex);
                if (results.size() == static_cast<std::size_t>(index)) {
                    return results.back();
                }
            }
            std::this_thread::sleep_for(10ms);
        }
        return DecodedFrame{};
    };
    EXPECT_EQ(submit(1).decoded.data, R"({"v":1})");
    write(2);
    std::this_thread::sleep_for(CodecSet::kFileCheckInterval + 100ms);
    const DecodedFrame second = submit(2);
    EXPECT_EQ(second.decoded.data, R"({"v":2})");
    EXPECT_EQ(second.numbers, (std::vector<std::pair<std::string, double>>{{"v", 2}}));
    EXPECT_EQ(worker.waiting(), 0u);
}

} // namespace
} // namespace ambrel
