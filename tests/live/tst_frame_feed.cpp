#include "frames/UplinkIntake.h"
#include "live/FrameFeed.h"
#include "support/Uplinks.h"
#include "support/Waiting.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <string>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

namespace ambrel {
namespace {

constexpr std::string_view kTopic = "/gateway/a840411d00000001/up";

std::string uplink(const std::string& devEui, const std::string& payloadBase64 = "SGVsbG8=") {
    return testing::uplinkBody({.devEui = devEui,
                                .seqno = 7,
                                .port = 3,
                                .payloadBase64 = payloadBase64,
                                .freq = 471.9,
                                .gateways = {{"GW1", -105, -7.5}, {"GW2", -80, 9}}});
}

std::string text(const TeskModel::CellValue& value) {
    return std::get<std::string>(value);
}

// The intake as the network thread runs it, flushed into a model as the UI thread does.
struct FeedTest : ::testing::Test {
    TeskModel model;
    DeviceFilter filter;
    std::FILE* out = std::tmpfile();
    FrameFeed feed{model, filter, out};

    ~FeedTest() override {
        feed.drainDiagnostics(testing::kWaitLimit);
        std::fclose(out);
    }

    void receive(std::string_view body, std::int64_t at = 1709647629) {
        feed.handleUplink(kTopic, body, testing::secondsAt(at));
    }
    void flush() {
        QCoreApplication::processEvents();
        feed.flush();
    }
    std::string printed() {
        EXPECT_TRUE(feed.drainDiagnostics(testing::kWaitLimit));
        std::string lines(4096, '\0');
        std::rewind(out);
        lines.resize(std::fread(lines.data(), 1, lines.size(), out));
        return lines;
    }
};

TEST_F(FeedTest, AcceptedFrameBecomesARowWithEveryColumn) {
    receive(uplink("0102030405060708"));
    flush();
    ASSERT_EQ(model.RowCount(), 1);
    EXPECT_EQ(std::get<std::int64_t>(model.Value(0, TeskModel::IndexColumn)), 1);
    EXPECT_EQ(text(model.Value(0, TeskModel::DevEuiColumn)), "0102030405060708");
    EXPECT_EQ(text(model.Value(0, TeskModel::GatewayColumn)), "GW1");
    EXPECT_EQ(std::get<std::int64_t>(model.Value(0, TeskModel::RssiColumn)), -105);
    EXPECT_EQ(std::get<double>(model.Value(0, TeskModel::SnrColumn)), -7.5);
    EXPECT_EQ(std::get<double>(model.Value(0, TeskModel::FrequencyColumn)), 471.9);
    EXPECT_EQ(std::get<std::int64_t>(model.Value(0, TeskModel::FCntColumn)), 7);
    EXPECT_EQ(std::get<std::int64_t>(model.Value(0, TeskModel::FPortColumn)), 3);
    EXPECT_EQ(text(model.Value(0, TeskModel::HexColumn)), "48656c6c6f");
    EXPECT_EQ(text(model.Value(0, TeskModel::AsciiColumn)), "Hello");
    EXPECT_EQ(text(model.Value(0, TeskModel::TimeColumn)).size(), 19u);
    EXPECT_FALSE(model.Checked(0));
    EXPECT_EQ(model.OrigData(0).substr(0, 21), "{\n  \"app\": {\n    \"mot");
    EXPECT_EQ(printed(), "");
}

TEST_F(FeedTest, PayloadTextIsEmptyWhenAnyByteIsZero) {
    receive(uplink("A", "AEE=")); // 00 41
    receive(uplink("B", ""));
    flush();
    EXPECT_EQ(text(model.Value(0, TeskModel::HexColumn)), "0041");
    EXPECT_EQ(text(model.Value(0, TeskModel::AsciiColumn)), "");
    EXPECT_EQ(text(model.Value(1, TeskModel::HexColumn)), "");
    EXPECT_EQ(text(model.Value(1, TeskModel::AsciiColumn)), "");
}

TEST_F(FeedTest, UndecodableBodyPrintsOneLineAndAddsNoRow) {
    filter.setWatchOnly(true); // decoding comes before the filter
    receive("not json");
    receive(R"({"app":{"userdata":{"port":256}}})");
    flush();
    EXPECT_EQ(model.RowCount(), 0);
    EXPECT_EQ(printed(),
              "数据包解析失败,invalid character 'o' in literal null\n"
              "数据包解析失败,cannot decode number 256 into UserData.port of type uint8\n");
}

// A huge literal is quoted by its start: 5 MB of digits make a reason of a line.
TEST_F(FeedTest, AFailureQuotesOnlyTheStartOfWhatItRefuses) {
    receive(R"({"app":{"userdata":{"port":)" + std::string(5 << 20, '9') + "}}}");
    const std::vector<UplinkFailure> failures = feed.recentFailures();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].reason, "数据包解析失败,cannot decode number " + std::string(64, '9') +
                                      "… into UserData.port of type uint8");
    EXPECT_EQ(printed(), failures[0].reason + "\n");
}

TEST_F(FeedTest, CountsEveryOutcomeAndKeepsTheLatestFailures) {
    ASSERT_TRUE(filter.setDeviceList("B", false));
    receive(uplink("A"));
    receive(uplink("B"));
    receive("not json");
    const std::string big = "[" + std::string(2 * FrameFeed::kMaxFailureBody, ' ');
    for (std::size_t i = 0; i < FrameFeed::kMaxFailures; ++i) {
        receive(big, 1709647630);
    }
    const FeedCounts counts = feed.counts();
    EXPECT_EQ(counts.received, FrameFeed::kMaxFailures + 3);
    EXPECT_EQ(counts.filtered, 1u);
    EXPECT_EQ(counts.undecodable, FrameFeed::kMaxFailures + 1);

    const std::vector<UplinkFailure> failures = feed.recentFailures();
    ASSERT_EQ(failures.size(), FrameFeed::kMaxFailures); // "not json" was the oldest
    EXPECT_EQ(failures.back().receivedAt, testing::secondsAt(1709647630));
    EXPECT_EQ(failures.back().topic, kTopic);
    EXPECT_EQ(failures.back().reason.rfind("数据包解析失败,", 0), 0u);
    EXPECT_NE(failures.back().reason.back(), '\n');
    EXPECT_EQ(failures.back().body.size(), FrameFeed::kMaxFailureBody);
    EXPECT_EQ(failures.back().bodySize, big.size());

    feed.clearRecord();
    EXPECT_EQ(feed.counts().received, 0u);
    EXPECT_TRUE(feed.recentFailures().empty());
}

TEST_F(FeedTest, FilteredFramesConsumeNoIndexAndCleanRestartsIt) {
    ASSERT_TRUE(filter.setDeviceList("B", false));
    receive(uplink("A"));
    receive(uplink("B"));
    receive(uplink("C"));
    flush();
    ASSERT_EQ(model.RowCount(), 2);
    EXPECT_EQ(std::get<std::int64_t>(model.Value(1, TeskModel::IndexColumn)), 2);
    EXPECT_EQ(text(model.Value(1, TeskModel::DevEuiColumn)), "C");
    model.Clean();
    receive(uplink("D"));
    flush();
    EXPECT_EQ(std::get<std::int64_t>(model.Value(0, TeskModel::IndexColumn)), 1);
}

// Whoever follows the rows (the statistics) gets each batch as it reaches the table, with the
// arrival number of its first row; rows read from a file join the parked ones after them;
// emptying the record drops what was parked.
TEST_F(FeedTest, BatchesReachTheirObserversWithTheirArrivalNumbers) {
    std::vector<std::pair<std::int64_t, std::string>> seen;
    QObject::connect(&feed, &FrameFeed::batchAdded,
                     [&](const FrameBatch& batch, std::int64_t first) {
                         for (std::size_t i = 0; i < batch.rows.size(); ++i) {
                             seen.emplace_back(first + static_cast<std::int64_t>(i),
                                               std::string(batch.texts(i).devEui));
                         }
                     });
    receive(uplink("A"));
    ReadFrames read;
    UplinkIntake intake(filter);
    ASSERT_EQ(intake.handleUplink(uplink("F"), WallSeconds{}, read.batch), IntakeOutcome::Accepted);
    read.failures.push_back(failureOf("file", "x", WallTime{}, "数据包解析失败,x (第 2 行)"));
    feed.handOver(read);
    EXPECT_TRUE(read.batch.empty());
    flush();
    receive(uplink("B"));
    flush();
    EXPECT_EQ(seen,
              (std::vector<std::pair<std::int64_t, std::string>>{{1, "A"}, {2, "F"}, {3, "B"}}));
    EXPECT_EQ(feed.counts().received, 2u); // frames of a file are not received
    EXPECT_EQ(feed.counts().undecodable, 1u);

    receive(uplink("C"));
    feed.clearRecord();
    flush();
    EXPECT_EQ(model.RowCount(), 3);
}

TEST_F(FeedTest, FrameWithoutGatewayRecordKeepsItsRowWithEmptyGatewayCells) {
    receive(R"({"app":{"moteeui":"A","motetx":{"freq":1}}})");
    receive("null");
    flush();
    ASSERT_EQ(model.RowCount(), 2);
    EXPECT_EQ(text(model.Value(0, TeskModel::GatewayColumn)), "");
    EXPECT_EQ(text(model.Value(0, TeskModel::RssiColumn)), "");
    EXPECT_EQ(text(model.Value(0, TeskModel::SnrColumn)), "");
    EXPECT_EQ(model.data(model.index(0, TeskModel::RssiColumn)).toString(), "");
}

// Order and count are checked here; a race on the parked batch is found by the TSan run.
// A body read without a time of its own takes the whole seconds its gateway wrote, with any
// number of decimals; a time of any other form leaves the time it was read at.
TEST(UntimedUplink, TakesItsGatewaysTimeWhenItIsOneOfTheFormGatewaysWrite) {
    const WallSeconds readAt(std::chrono::seconds(1));
    const WallSeconds written(std::chrono::seconds(1797310807)); // 2026-12-15T05:00:07Z
    const struct {
        std::string_view time;
        WallSeconds taken;
    } cases[] = {
        {"2026-12-15T05:00:07Z", written},
        {"2026-12-15T05:00:07.9Z", written},
        {"2026-12-15T05:00:07.123456Z", written},
        {"2026-12-15T05:00:07.Z", written},
        {"2026-12-15T05:00:07.12x4Z", readAt},
        {"2026-12-15T05:00:07.123", readAt},
        {"2026-12-15T05:00:07Z.5", readAt},
        {"2026-12-15 05:00:07Z", readAt},
        {"2026-12-15T05:00:07.123456ZZ", readAt},
        {"2026-13-15T05:00:07.5Z", readAt},
        {"", readAt},
    };
    const DeviceFilter filter;
    UplinkIntake intake(filter);
    for (const auto& c : cases) {
        const std::string body = R"({"app":{"moteeui":"A","gwrx":[{"eui":"G","time":")" +
                                 std::string(c.time) + R"("}]}})";
        FrameBatch batch;
        bool fromBody = false;
        ASSERT_EQ(intake.handleUntimedUplink(body, readAt, batch, fromBody),
                  IntakeOutcome::Accepted)
            << c.time;
        ASSERT_EQ(batch.rows.size(), 1u);
        EXPECT_EQ(batch.rows[0].Time, c.taken) << c.time;
        EXPECT_EQ(fromBody, c.taken == written) << c.time;
    }
}

TEST_F(FeedTest, RowsFromAnotherThreadArriveInOrder) {
    constexpr int kFrames = 5000;
    std::thread network([&] {
        for (int i = 0; i < kFrames; ++i) {
            receive(uplink(std::to_string(i)));
        }
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (model.RowCount() < kFrames && std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents();
    }
    network.join();
    flush();
    ASSERT_EQ(model.RowCount(), kFrames);
    for (int i = 0; i < kFrames; i += 499) {
        EXPECT_EQ(text(model.Value(i, TeskModel::DevEuiColumn)), std::to_string(i));
        EXPECT_EQ(std::get<std::int64_t>(model.Value(i, TeskModel::IndexColumn)), i + 1);
    }
}

// A stream reaches the view in one insertion per batch interval, not per few rows.
TEST_F(FeedTest, AStreamIsInsertedInBatchesPacedByTime) {
    int insertions = 0;
    QObject::connect(&model, &TeskModel::rowsInserted, [&] { ++insertions; });
    constexpr int kFrames = 20000;
    const auto start = std::chrono::steady_clock::now();
    std::thread network([&] {
        for (int i = 0; i < kFrames; ++i) {
            receive(uplink(std::to_string(i)));
        }
    });
    const auto deadline = start + std::chrono::seconds(60);
    while (model.RowCount() < kFrames && std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    network.join();
    ASSERT_EQ(model.RowCount(), kFrames);
    // One per interval, and one more for each full batch: a flood is taken a batch a turn.
    EXPECT_LE(insertions, 2 + elapsed / FrameFeed::kBatchInterval +
                              static_cast<long>(kFrames / FrameFeed::kMaxBatchRows));
    EXPECT_EQ(text(model.Value(kFrames - 1, TeskModel::DevEuiColumn)), std::to_string(kFrames - 1));
}

// A file's reader that waits for room gets its rows taken at the UI thread's next turn, not
// after the pause a flood of live frames would get: opening a file runs at decoding speed.
TEST_F(FeedTest, AReaderWaitingForRoomIsServedAtTheNextTurn) {
    const auto handOver = [&](int rows) {
        ReadFrames frames;
        UplinkIntake intake(filter);
        for (int i = 0; i < rows; ++i) {
            intake.handleUplink(uplink(std::to_string(i)), WallSeconds{}, frames.batch);
        }
        feed.handOver(frames);
    };
    constexpr int kFlood = static_cast<int>(FrameFeed::kHeavyFloodRows);
    handOver(kFlood);
    QCoreApplication::processEvents(); // a flood's turn: the next waits kHeavyFloodInterval
    ASSERT_EQ(model.RowCount(), kFlood);
    handOver(kFlood);
    QCoreApplication::processEvents();
    EXPECT_EQ(model.RowCount(), kFlood);
    EXPECT_FALSE(feed.waitForRoom(1, std::chrono::milliseconds(0)));
    QCoreApplication::processEvents();
    EXPECT_EQ(model.RowCount(), 2 * kFlood);
    EXPECT_TRUE(feed.waitForRoom(1, std::chrono::milliseconds(0)));
}

// An insertion too big for one turn of the event loop reaches the view in one piece at its end
// (once a second at most while it lasts), not once per turn: each costs the view a repaint.
TEST_F(FeedTest, AnInsertionOfManyTurnsReachesTheViewOnce) {
    ReadFrames frames;
    UplinkIntake intake(filter);
    constexpr int kRows = 200'000;
    for (int i = 0; i < kRows; ++i) {
        intake.handleUplink(uplink(std::to_string(i % 97)), WallSeconds{}, frames.batch);
    }
    int insertions = 0;
    QObject::connect(&model, &TeskModel::rowsInserted, [&] { ++insertions; });
    QElapsedTimer clock;
    clock.start();
    feed.handOver(frames);
    for (int turn = 0; turn < 100'000 && model.RowCount() < kRows; ++turn) {
        QCoreApplication::processEvents();
    }
    ASSERT_EQ(model.RowCount(), kRows);
    EXPECT_GE(insertions, 1);
    EXPECT_LE(insertions, 1 + clock.elapsed() / FrameFeed::kHeavyFloodInterval.count());
}

// Standard output that nobody reads (a full pipe, a terminal stopped with Ctrl-S) blocked the
// network thread in fflush: valid uplinks stopped becoming rows.
TEST(FrameFeed, AStandardOutputNobodyReadsNeverStallsTheIntake) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_NONBLOCK), 0);
    // Full from the start, so that the writer's first write stalls whatever the pace of the
    // threads (no line feeds: the lines counted below are the writer's).
    const std::string filler(4096, 'x');
    while (::write(fds[1], filler.data(), filler.size()) > 0) {
    }
    ASSERT_EQ(errno, EAGAIN);
    ASSERT_EQ(::fcntl(fds[1], F_SETFL, 0), 0); // the writing end blocks when the pipe is full
    std::FILE* stalled = ::fdopen(fds[1], "w");
    // Unbuffered: the writer's thread, which may outlive the feed while it waits on the pipe,
    // allocates nothing in the stream that fclose() below would free.
    ASSERT_EQ(std::setvbuf(stalled, nullptr, _IONBF, 0), 0);
    TeskModel model;
    DeviceFilter filter;
    constexpr int kFrames = 5000;
    {
        FrameFeed feed(model, filter, stalled);
        auto network = std::async(std::launch::async, [&] {
            for (int i = 0; i < kFrames; ++i) {
                feed.handleUplink(kTopic, "not json at all, but long enough to fill a pipe soon",
                                  testing::secondsAt(1));
                feed.handleUplink(kTopic, uplink(std::to_string(i)), testing::secondsAt(1));
            }
        });
        ASSERT_EQ(network.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        QCoreApplication::processEvents();
        feed.flush();
        EXPECT_EQ(model.RowCount(), kFrames);
        // The output stayed full all along: nothing read it, and the writer stalls on it.
        int waiting = 0;
        ASSERT_EQ(::ioctl(fds[0], FIONREAD, &waiting), 0);
        EXPECT_GT(waiting + static_cast<int>(filler.size()), ::fcntl(fds[0], F_GETPIPE_SZ));
    } // ~FrameFeed waits for the stalled writer at most DiagnosticsWriter::kCloseLimit
    // Someone reads at last: the writer finishes what it kept in its bounded queue.
    std::size_t lines = 0;
    char buffer[65536];
    for (int quiet = 0; quiet < 20;) {
        const ssize_t got = ::read(fds[0], buffer, sizeof buffer);
        if (got <= 0) {
            ++quiet;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
            continue;
        }
        quiet = 0;
        lines += static_cast<std::size_t>(std::count(buffer, buffer + got, '\n'));
    }
    EXPECT_GT(lines, 0u);
    EXPECT_LT(lines, static_cast<std::size_t>(kFrames)); // the rest were dropped and counted
    std::fclose(stalled);
    ::close(fds[0]);
}

} // namespace
} // namespace ambrel
