#include "capture/CaptureLine.h"
#include "capture/CaptureReader.h"
#include "capture/CaptureRecorder.h"
#include "core/Files.h"
#include "support/Waiting.h"

#include <QTemporaryDir>
#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace ambrel {
namespace {

using namespace std::chrono_literals;

WallTime ms(std::int64_t count) {
    return WallTime(std::chrono::milliseconds(count));
}

// The whole file, which the test made.
std::string readAll(const std::string& path) {
    return readRegularFile(path, std::size_t{1} << 30).value();
}

TEST(CaptureLine, KeepsEveryByteOfTheBody) {
    const struct {
        std::int64_t ms;
        std::optional<std::string_view> topic;
        std::string_view body;
        std::string_view line;
    } cases[] = {
        {1765774800123, "/gateway/a840411d00000001/up", R"({"app":{"moteeui":"01"}})",
         R"({"time":"2025-12-15T05:00:00.123Z","topic":"/gateway/a840411d00000001/up",)"
         R"("body":"{\"app\":{\"moteeui\":\"01\"}}"})"
         "\n"},
        // Not UTF-8: base64, so that the bytes come back as they were.
        {5, "/t", std::string_view("\xff\x00\x41", 3),
         R"({"time":"1970-01-01T00:00:00.005Z","topic":"/t","body_base64":"/wBB"})"
         "\n"},
        // Valid UTF-8 with a line feed and a NUL stays one line of text.
        {-1, std::nullopt, std::string_view("数\n\0", 5),
         R"({"time":"1969-12-31T23:59:59.999Z","body":"数\n\u0000"})"
         "\n"},
    };
    for (const auto& c : cases) {
        std::string line;
        appendCaptureLine(line, ms(c.ms), c.topic, c.body);
        EXPECT_EQ(line, c.line);
    }
}

TEST(CaptureReader, ReadsCaptureLinesAndBareBodies) {
    const struct {
        std::string_view line;
        std::int64_t ms;
        std::optional<std::string> topic;
        std::string body;
        bool ok;
    } cases[] = {
        {R"({"time":"2025-12-15T05:00:00.123Z","topic":"/gateway/g/up","body":"{\"a\":1}"})",
         1765774800123, "/gateway/g/up", R"({"a":1})", true},
        {R"({"time":"1970-01-01T00:00:00Z","body_base64":"/wBB"})", 0, std::nullopt,
         std::string("\xff\0A", 3), true},
        {R"({"app":{"moteeui":"01"}})", 42, std::nullopt, R"({"app":{"moteeui":"01"}})", true},
        // A carriage return before the line feed is no part of either form.
        {"{\"app\":{}}\r", 42, std::nullopt, R"({"app":{}})", true},
        {"{\"time\":\"1970-01-01T00:00:00Z\",\"body\":\"x\"}\r", 0, std::nullopt, "x", true},
        {R"({"time":"yesterday","body":"x"})", 0, std::nullopt, "", false},
        // Impossible times are refused, never shifted into range.
        {R"({"time":"2026-13-45T99:99:99Z","body":"x"})", 0, std::nullopt, "", false},
        {R"({"time":"1970-01-01T00:00:00Z","body":"x","body_base64":"eA=="})", 0, {}, "", false},
        {R"({"time":"1970-01-01T00:00:00Z","body":)", 0, std::nullopt, "", false},
    };
    for (const auto& c : cases) {
        const auto message = decodeCaptureLine(c.line, ms(42));
        ASSERT_EQ(static_cast<bool>(message), c.ok) << c.line;
        if (c.ok) {
            EXPECT_EQ(message->receivedAt, ms(c.ms)) << c.line;
            EXPECT_EQ(message->topic, c.topic) << c.line;
            EXPECT_EQ(message->body, c.body) << c.line;
        }
    }
}

struct ReadOutcome {
    Status status = success();
    CaptureReadSummary summary;
    std::vector<std::size_t> messageLines;
    std::vector<std::size_t> badLines;
};

ReadOutcome readFile(const std::string& path) {
    ReadOutcome outcome;
    CaptureLineHandlers handlers;
    handlers.onMessage = [&](const CapturedMessageView&, std::size_t line) {
        outcome.messageLines.push_back(line);
    };
    handlers.onBadLine = [&](std::string_view, std::size_t line, const Error&) {
        outcome.badLines.push_back(line);
    };
    outcome.status = readCapture(path, ms(0), handlers, outcome.summary);
    return outcome;
}

TEST(CaptureReader, ReportsWhatItCannotReadAndKeepsTheRest) {
    QTemporaryDir dir;
    const std::string torn = dir.filePath("torn.jsonl").toStdString();
    std::ofstream(torn) << "{\"app\":{}}\n"
                        << R"({"time":"bad","body":""})"
                        << "\n\n"
                        << "{\"app\":{}}\n{\"time\":\"2025-12-15T05:";
    const ReadOutcome read = readFile(torn);
    ASSERT_TRUE(read.status);
    EXPECT_EQ(read.messageLines, (std::vector<std::size_t>{1, 4}));
    EXPECT_EQ(read.badLines, (std::vector<std::size_t>{2}));
    EXPECT_EQ(read.summary.tornLine, 5u);

    // Binary bytes after a first line of text: one failure per line, wherever they are.
    const std::string mixed = dir.filePath("mixed.jsonl").toStdString();
    std::ofstream(mixed) << "{\"app\":{}}\n"
                         << std::string("\x89\0\x01\n", 4) << std::string(3 << 20, ' ') << "\n"
                         << std::string("\0\0\n", 3) << "{\"app\":{}}\n";
    const ReadOutcome some = readFile(mixed);
    ASSERT_TRUE(some.status);
    EXPECT_EQ(some.messageLines, (std::vector<std::size_t>{1, 3, 5})); // 3: blanks, a body
    EXPECT_EQ(some.badLines, (std::vector<std::size_t>{2, 4}));

    // Lines keep their numbers across the pieces a long file is read in.
    const std::string many = dir.filePath("many.jsonl").toStdString();
    {
        std::ofstream out(many);
        for (int i = 0; i < 10000; ++i) {
            out << "{\"n\":\"" << std::string(300, 'x') << "\"}\n";
        }
        out << std::string("\0\n", 2) << "{\"app\":{}}\n";
    }
    const ReadOutcome longFile = readFile(many);
    ASSERT_TRUE(longFile.status);
    EXPECT_EQ(longFile.messageLines.size(), 10001u);
    EXPECT_EQ(longFile.messageLines.back(), 10002u);
    EXPECT_EQ(longFile.badLines, (std::vector<std::size_t>{10001}));

    const std::string picture = dir.filePath("picture.png").toStdString();
    std::ofstream(picture) << std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
    for (const std::string& path :
         {picture, dir.path().toStdString(), dir.filePath("none").toStdString()}) {
        const ReadOutcome refused = readFile(path);
        ASSERT_FALSE(refused.status) << path;
        EXPECT_NE(refused.status.error().message.find(path), std::string::npos);
        EXPECT_TRUE(refused.messageLines.empty());
    }
}

TEST(CaptureRecorder, AppendsEveryMessageAndSyncsWithinASecond) {
    QTemporaryDir dir;
    const std::string path = dir.filePath("run.jsonl").toStdString();
    std::ofstream(path) << "an earlier line\n"; // appended to, not replaced
    auto recorder = CaptureRecorder::open(path);
    ASSERT_TRUE(recorder);
    constexpr int kMessages = 5000;
    for (int i = 0; i < kMessages; ++i) {
        (*recorder)->record(ms(1000 + i), "/gateway/g/up", "{\"n\":" + std::to_string(i) + "}");
    }
    // Written without being closed: a crash now loses at most the last second.
    EXPECT_TRUE(testing::waitUntil([&] { return (*recorder)->messages() == kMessages; }));
    std::istringstream lines(readAll(path));
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "an earlier line");
    for (int i = 0; i < kMessages; ++i) {
        ASSERT_TRUE(std::getline(lines, line)) << i;
        ASSERT_NE(line.find("{\\\"n\\\":" + std::to_string(i) + "}"), std::string::npos) << line;
    }
    EXPECT_FALSE((*recorder)->failure());
}

// A device, a FIFO nobody reads (opening it for writing would wait for a reader) or a
// directory is refused at once, naming the file.
TEST(CaptureRecorder, RefusesWhatIsNotARegularFileWithoutWaiting) {
    QTemporaryDir dir;
    const std::string fifo = dir.filePath("fifo").toStdString();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {std::string("/dev/null"), fifo, dir.path().toStdString()}) {
        const auto start = std::chrono::steady_clock::now();
        auto refused = CaptureRecorder::open(path);
        // Opening a FIFO for writing would wait until somebody reads it: forever.
        EXPECT_LT(std::chrono::steady_clock::now() - start, testing::kBusyMargin) << path;
        ASSERT_FALSE(refused) << path;
        EXPECT_NE(refused.error().message.find(path), std::string::npos);
    }
    auto missing = CaptureRecorder::open("/nonexistent-dir/run.jsonl");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message.find("/nonexistent-dir/run.jsonl"), std::string::npos);
}

// A disk that fills up: writing stops with the reason, the file ends with a whole line, later
// messages are dropped rather than kept in memory, and a later recording to the same file
// starts on a line of its own.
TEST(CaptureRecorder, AFailedWriteLeavesOnlyWholeLines) {
    QTemporaryDir dir;
    const std::string path = dir.filePath("run.jsonl").toStdString();
    std::ofstream(path) << "{\"cut\":"; // a line cut earlier, by something else
    constexpr rlim_t kLimit = 64 * 1024;
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = before;
    small.rlim_cur = kLimit;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    {
        auto recorder = CaptureRecorder::open(path);
        ASSERT_TRUE(recorder);
        for (int i = 0; i < 5000; ++i) {
            (*recorder)->record(ms(i), "/gateway/g/up", std::string(100, 'x'));
        }
        (*recorder)->flush();
        ASSERT_TRUE(testing::waitUntil([&] { return (*recorder)->failure().has_value(); }));
        (*recorder)->record(ms(9999), "/gateway/g/up", "{\"late\":1}"); // ignored
    }
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &before), 0);
    const std::string kept = readAll(path);
    EXPECT_LE(kept.size(), kLimit);
    EXPECT_EQ(kept.back(), '\n'); // no torn line
    EXPECT_TRUE(kept.starts_with("{\"cut\":\n{\"time\":"));
    EXPECT_EQ(kept.find("late"), std::string::npos);

    auto again = CaptureRecorder::open(path);
    ASSERT_TRUE(again);
    (*again)->record(ms(1), "/gateway/g/up", "{\"again\":1}");
    ASSERT_TRUE((*again)->finish(10s));
    const std::string after = readAll(path);
    EXPECT_EQ(after.substr(0, kept.size()), kept);
    EXPECT_TRUE(after.substr(kept.size()).starts_with("{\"time\":\"1970"));
}

// A file deleted, or replaced, under the recorder: said once, and the recording ends.
TEST(CaptureRecorder, NoticesAFileDeletedOrReplacedUnderIt) {
    QTemporaryDir dir;
    for (const bool replace : {false, true}) {
        const std::string path = dir.filePath("gone.jsonl").toStdString();
        auto recorder = CaptureRecorder::open(path);
        ASSERT_TRUE(recorder);
        ASSERT_EQ(::unlink(path.c_str()), 0);
        if (replace) {
            ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
        }
        (*recorder)->record(ms(1), "/gateway/g/up", "{}");
        (*recorder)->flush();
        ASSERT_TRUE(testing::waitUntil([&] { return (*recorder)->failure().has_value(); })) << replace;
        EXPECT_EQ((*recorder)->failure()->message, "记录文件已被删除或替换:" + path);
        ::rmdir(path.c_str());
    }
}

} // namespace
} // namespace ambrel
