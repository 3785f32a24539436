/*
 * Runs capture files through the loader and checks that their lines reach the same table as live
 * frames. Each test writes a file into its own temporary directory, starts the loader and lets
 * Qt's event loop run until the finished signal has stored a result. The feed is flushed after
 * that, because rows can still be parked there when the loader reports. The tests cover mixed good
 * and bad lines, live frames arriving from a second thread, and a cancelled load.
 */
#include "live/CaptureLoader.h"
#include "support/Uplinks.h"
#include "support/Waiting.h"

#include <QCoreApplication>
#include <QTest>
#include <QTemporaryDir>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <thread>

namespace ambrel {
namespace {

struct LoaderTest : ::testing::Test {
    QTemporaryDir dir;
    TeskModel model;
    DeviceFilter filter;
    FrameFeed feed{model, filter, nullptr};
    CaptureLoader loader{feed, filter};
    std::optional<CaptureLoadResult> result;

    LoaderTest() {
        QObject::connect(&loader, &CaptureLoader::finished,
                         [this](const CaptureLoadResult& r) { result = r; });
    }
    std::string write(const char* name, const std::string& text) {
        const std::string path = dir.filePath(name).toStdString();
        // The temporary stream closes at the end of this statement, so the whole file is on disk
        // before its path is returned. Binary mode keeps the line ends exactly as the test wrote
        // them.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    bool waitForResult() {
        const bool answered = QTest::qWaitFor([this] { return result.has_value(); },
                                              static_cast<int>(testing::kWaitLimit.count()));
        feed.flush();
        return answered;
    }
    std::string devEui(int row) const { return std::string(model.devEui(row)); }
};

// Lines become rows as live frames do, with their recorded times; what fails is listed with
// its line number; the filter applies.
TEST_F(LoaderTest, ReadsAFileIntoTheTableThroughTheFeed) {
    ASSERT_TRUE(filter.setDeviceList("HIDDEN", false));
    const std::string path =
        write("run.jsonl",
              "{\"time\":\"2025-12-15T05:00:00.123Z\",\"topic\":\"/gateway/g/up\",\"body\":" +
                  std::string("\"{\\\"app\\\":{\\\"moteeui\\\":\\\"A\\\"}}\"}\r\n") + "not json\n" +
                  testing::uplinkBody({.devEui = "HIDDEN"}) + "\n" +
                  testing::uplinkBody({.devEui = "B"}) + "\n");
    ASSERT_TRUE(loader.start(path));
    EXPECT_FALSE(loader.start(path)); // one at a time
    ASSERT_TRUE(waitForResult());
    ASSERT_TRUE(result->status) << result->status.error().message;
    // Undecodable and filtered lines count as lines and as messages too: four of each, but two
    // rows, since "not json" fails and HIDDEN is filtered out.
    EXPECT_EQ(result->summary.lines, 4u);
    EXPECT_EQ(result->summary.messages, 4u);
    ASSERT_EQ(model.RowCount(), 2);
    EXPECT_EQ(devEui(0), "A");
    // 1765774800 is 2025-12-15T05:00:00Z: the recorded .123 is dropped, as rows keep whole
    // seconds.
    EXPECT_EQ(model.record(0).Time, WallSeconds(std::chrono::seconds(1765774800)));
    EXPECT_EQ(devEui(1), "B");
    const auto failures = feed.recentFailures();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].topic, "run.jsonl");
    EXPECT_TRUE(failures[0].reason.ends_with(" (第 2 行)")) << failures[0].reason;
    EXPECT_EQ(feed.counts().filtered, 1u);
    EXPECT_EQ(feed.counts().received, 0u);
}

// Live frames keep arriving while a large file is read; none is lost and the file's rows are
// all there.
TEST_F(LoaderTest, LiveFramesKeepFlowingWhileAFileIsRead) {
    std::string text;
    constexpr int kLines = 100000;
    for (int i = 0; i < kLines; ++i) {
        text += testing::uplinkBody({.devEui = "F" + std::to_string(i)}) + "\n";
    }
    const std::string path = write("big.txt", text);
    ASSERT_TRUE(loader.start(path));
    constexpr int kLive = 2000;
    std::thread network([&] {
        for (int i = 0; i < kLive; ++i) {
            feed.handleUplink("/gateway/g/up", testing::uplinkBody({.devEui = "L"}));
        }
    });
    ASSERT_TRUE(waitForResult());
    network.join();
    // The flush inside waitForResult() may have run while the thread was still sending. Only after
    // the join does a flush take in the last live frames.
    feed.flush();
    EXPECT_TRUE(result->status);
    EXPECT_EQ(model.RowCount(), kLines + kLive);
    EXPECT_EQ(feed.counts().received, static_cast<std::uint64_t>(kLive));
}

TEST_F(LoaderTest, ACancelKeepsWhatWasReadAndSaysSo) {
    std::string text;
    for (int i = 0; i < 200000; ++i) {
        text += testing::uplinkBody({.devEui = "F"}) + "\n";
    }
    ASSERT_TRUE(loader.start(write("big.txt", text)));
    loader.cancel();
    ASSERT_TRUE(waitForResult());
    ASSERT_FALSE(result->status);
    EXPECT_TRUE(result->status.error().is(ErrorKind::Cancelled));
    // Every line here is valid and no filter is set, so each message read must have become one
    // row.
    EXPECT_EQ(static_cast<std::size_t>(model.RowCount()), result->summary.messages);
    EXPECT_LT(model.RowCount(), 200000);
}

} // namespace
} // namespace ambrel
