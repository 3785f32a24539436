#include "capture/CaptureLine.h"
#include "capture/CaptureReader.h"
#include "capture/CaptureRecorder.h"
#include "core/Files.h"

#include <QTemporaryDir>
#include <chrono>
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace ambrel {
namespace {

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
        appendCaptureLine(line, c.ms, c.topic, c.body);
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
        {R"({"time":"yesterday","body":"x"})", 0, std::nullopt, "", false},
        {R"({"time":"1970-01-01T00:00:00Z","body":"x","body_base64":"eA=="})", 0, {}, "", false},
        {R"({"time":"1970-01-01T00:00:00Z","body":)", 0, std::nullopt, "", false},
    };
    for (const auto& c : cases) {
        const auto message = decodeCaptureLine(c.line, 42);
        ASSERT_EQ(static_cast<bool>(message), c.ok) << c.line;
        if (c.ok) {
            EXPECT_EQ(message->receivedAtMs, c.ms) << c.line;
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
    CaptureReadHandlers handlers;
    handlers.onMessage = [&](const CapturedMessage&, std::size_t line) {
        outcome.messageLines.push_back(line);
    };
    handlers.onBadLine = [&](std::string_view, std::size_t line, const Error&) {
        outcome.badLines.push_back(line);
    };
    outcome.status = readCapture(path, 0, handlers, outcome.summary);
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
        (*recorder)->record(1000 + i, "/gateway/g/up", "{\"n\":" + std::to_string(i) + "}");
    }
    // Written without being closed: a crash now loses at most the last second.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((*recorder)->fileBytes() < 16 + kMessages * 60u &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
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

TEST(CaptureRecorder, RefusesWhatIsNotARegularFile) {
    auto device = CaptureRecorder::open("/dev/null");
    ASSERT_FALSE(device);
    EXPECT_EQ(device.error().code, EINVAL);
    auto missing = CaptureRecorder::open("/nonexistent-dir/run.jsonl");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message.find("/nonexistent-dir/run.jsonl"), std::string::npos);
}

// A disk that fills up: writing stops with the reason, what was written stays, and later
// messages are dropped rather than kept in memory.
TEST(CaptureRecorder, AFailedWriteEndsTheRecordingAndKeepsWhatWasWritten) {
    QTemporaryDir dir;
    const std::string path = dir.filePath("run.jsonl").toStdString();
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
            (*recorder)->record(i, "/gateway/g/up", std::string(100, 'x'));
        }
        (*recorder)->flush();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!(*recorder)->failure() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_TRUE((*recorder)->failure());
        EXPECT_EQ((*recorder)->failure()->code, EFBIG);
        (*recorder)->record(9999, "/gateway/g/up", "{}"); // ignored
    }
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &before), 0);
    const std::string kept = readAll(path);
    EXPECT_EQ(kept.size(), kLimit);
    EXPECT_EQ(kept.find("9999"), std::string::npos);
}

} // namespace
} // namespace ambrel
