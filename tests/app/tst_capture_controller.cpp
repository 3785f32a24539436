#include "core/Files.h"
#include "core/Sanitizers.h"
#include "support/MessageBoxes.h"
#include "support/TestBroker.h"
#include "support/Uplinks.h"
#include "support/WindowFixture.h"

#include <QAction>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace ambrel {
namespace {

using ambrel::testing::BoxAnswerer;
using ambrel::testing::TestBroker;
using ambrel::testing::Window;
using namespace std::chrono_literals;

constexpr const char* kTopic = "/gateway/1112131415161718/up";

std::string uplink(int counter) {
    return testing::uplinkBody({.devEui = "0102030405060708",
                                .seqno = static_cast<std::uint32_t>(counter),
                                .gateways = {{"1112131415161718", -100, 5.5}}});
}

std::string readAll(const QString& path) {
    auto text = readRegularFile(path.toStdString(), std::size_t{1} << 30);
    return text ? std::move(text).value() : std::string();
}

std::size_t lineCount(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Publishes uplinks at about `rate` a second from a thread of its own until stopped.
class Stream {
public:
    Stream(int port, int rate) {
        ClientOptions options;
        options.serverAddr = "127.0.0.1:" + std::to_string(port);
        m_client = std::make_unique<MqttClient>(options);
        EXPECT_TRUE(m_client->connect());
        m_thread = std::thread([this, rate] {
            const auto step = std::chrono::microseconds(1'000'000 / rate);
            auto next = std::chrono::steady_clock::now();
            while (!m_stop) {
                if (m_client->publish(kTopic, uplink(++m_sent), 0, false)) {
                    next += step;
                    std::this_thread::sleep_until(next);
                }
            }
        });
    }
    ~Stream() { stop(); }
    // Stops, and makes sure the broker has passed on everything published.
    int stop() {
        if (m_thread.joinable()) {
            m_stop = true;
            m_thread.join();
            EXPECT_TRUE(m_client->publishConfirmed("/flush", "x", 10s));
        }
        return m_sent;
    }

private:
    std::unique_ptr<MqttClient> m_client;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_sent{0};
    std::thread m_thread;
};

// How long the test's slow disk holds a sync at most.
constexpr auto kHeldSync = 3 * testing::kBusyMargin;

// Worst lateness of a 20 ms timer on the UI thread while it lives.
class UiLateness {
public:
    // Reading or decoding a file on the UI thread would hold it for as long as that takes; a
    // busy machine's scheduler, for a tenth of a second now and then. How late the window gets
    // under load is measured by the benchmarks.
    static constexpr qint64 kHeldMs = 250;

    UiLateness() {
        m_clock.start();
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.elapsed();
            m_worst = std::max(m_worst, now - m_last - 20);
            m_last = now;
        });
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.start(20);
    }
    qint64 worstMs() const { return m_worst; }
    // What the worst lateness must stay under: kHeldMs, or half the time the work took so far
    // on a slow machine (work done on the UI thread would hold it for all of that time).
    qint64 limitMs() const { return std::max(kHeldMs, m_clock.elapsed() / 2); }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_worst = 0;
};

struct CaptureWork : ::testing::Test {
    TestBroker broker;
    BoxAnswerer answerer;
    Window w;
    QTemporaryDir dir;

    void connect() {
        w.get<QLineEdit>("host")->setText("127.0.0.1");
        w.get<QDoubleSpinBox>("port")->setValue(broker.port());
        w.get<QPushButton>("connect")->click();
        ASSERT_TRUE(BoxAnswerer::waitFor(
            [&] { return w.get<QPushButton>("disconnect")->isEnabled(); }, 20000));
        ASSERT_TRUE(BoxAnswerer::waitFor([&] { return broker.count("Sending SUBACK") == 1; }));
    }
    QString file(const char* name) const { return dir.filePath(name); }
    // Fills the table with `rows` rows and starts exporting them all to `name`.
    void startExport(int rows, const char* name) {
        for (int i = 1; i <= rows; ++i) {
            w.window->feed()->handleUplink(kTopic, uplink(i));
        }
        w.window->feed()->flush();
        pickFiles(file(name));
        w.get<QAction>("exportAction")->trigger();
    }
    void pickFiles(const QString& path) {
        const auto pick = [path](QWidget*, const QString&, const QString&) { return path; };
        w.window->capture()->setOpenFilePicker(pick);
        w.window->capture()->setSaveFilePicker(pick);
        w.window->capture()->setAppendFilePicker(pick);
    }
    void record(const QString& path) {
        pickFiles(path);
        w.get<QAction>("recordAction")->trigger();
        ASSERT_TRUE(BoxAnswerer::waitFor([&] { return w.window->capture()->isRecording(); }));
    }
    bool idle() const { return !w.window->capture()->isBusy(); }
};

// Stopping a recording returns at once even when the disk takes seconds to sync; the note
// says where the messages went once they are there.
TEST_F(CaptureWork, StoppingARecordingNeverWaitsForTheDisk) {
    struct Disk {
        std::mutex mutex;
        std::condition_variable released;
        bool slow = false;
    };
    auto disk = std::make_shared<Disk>();
    w.window->capture()->setRecorderOpener([disk](const std::string& path) {
        return CaptureRecorder::open(path, [disk](int fd) {
            std::unique_lock lock(disk->mutex);
            // Held until the test lets it go: a stop that waited for the sync would wait this out.
            disk->released.wait_for(lock, kHeldSync, [&] { return !disk->slow; });
            return ::fdatasync(fd);
        });
    });
    record(file("slow.jsonl"));
    for (int i = 1; i <= 50; ++i) {
        w.window->feed()->handleUplink(kTopic, uplink(i));
    }
    disk->slow = true;
    w.window->capture()->flushRecording(); // the worker is now held in the sync
    QElapsedTimer clock;
    clock.start();
    w.get<QAction>("recordAction")->trigger();
    EXPECT_LT(clock.elapsed(), testing::kBusyMargin.count());
    EXPECT_FALSE(w.window->capture()->isRecording());
    {
        const std::lock_guard lock(disk->mutex);
        disk->slow = false;
    }
    disk->released.notify_all();
    EXPECT_TRUE(BoxAnswerer::waitFor(
        [&] { return w.statusNote() == "记录已停止:" + file("slow.jsonl") + ",50 条消息"; }));
    EXPECT_EQ(lineCount(readAll(file("slow.jsonl"))), 50u);
}

// A large file is read and the table exported while uplinks stream: every streamed frame is
// in the table, the export holds the rows of its moment, and the UI thread keeps answering.
TEST_F(CaptureWork, OpeningAndExportingLeaveTheStreamAndTheWindowAlone) {
    connect();
    std::string capture;
    constexpr int kFileLines = 200000;
    for (int i = 0; i < kFileLines; ++i) {
        capture += testing::uplinkBody({.devEui = "F" + std::to_string(i)}) + "\n";
    }
    std::ofstream(file("big.txt").toStdString()) << capture;

    UiLateness lateness;
    Stream stream(broker.port(), 1000);
    pickFiles(file("big.txt"));
    // Connected: a question comes first; the answer is to add the file's rows.
    answerer.answer = "添加到表格";
    w.get<QAction>("openCaptureAction")->trigger();
    ASSERT_TRUE(BoxAnswerer::waitFor([&] { return idle(); }, 120000));
    const int rowsAtExport = w.window->model()->RowCount();
    pickFiles(file("table.jsonl"));
    w.get<QAction>("exportAction")->trigger();
    ASSERT_TRUE(BoxAnswerer::waitFor([&] { return idle(); }, 120000));
    const int sent = stream.stop();
    ASSERT_TRUE(BoxAnswerer::waitFor(
        [&] { return w.window->feed()->counts().received == static_cast<std::uint64_t>(sent); }));
    w.window->feed()->flush();

    EXPECT_EQ(w.window->model()->RowCount(), kFileLines + sent);
    EXPECT_GE(lineCount(readAll(file("table.jsonl"))), static_cast<std::size_t>(rowsAtExport));
    EXPECT_EQ(w.window->statusBar()->findChild<QLabel*>("source")->text(), "文件:big.txt");
#if !defined(AMBREL_ADDRESS_SANITIZER) && !defined(AMBREL_THREAD_SANITIZER) && defined(NDEBUG)
    // Sanitizers and unoptimised builds slow the UI thread's own share several times over.
    EXPECT_LT(lateness.worstMs(), lateness.limitMs());
#endif
    ASSERT_EQ(answerer.boxes.size(), 1u);
    EXPECT_EQ(answerer.boxes[0].title, "打开记录");
}

// A file whose one line is 200 MB is read on the worker: the window keeps answering, and the
// line is one failure whose body is kept cut.
TEST_F(CaptureWork, AHugeLineNeverHoldsTheWindow) {
    {
        std::ofstream out(file("huge.txt").toStdString(), std::ios::binary);
        const std::string block(1 << 20, 'x');
        for (int i = 0; i < 200; ++i) {
            out << block;
        }
        out << '\n';
    }
    UiLateness lateness;
    pickFiles(file("huge.txt"));
    w.get<QAction>("openCaptureAction")->trigger();
    ASSERT_TRUE(BoxAnswerer::waitFor([&] { return idle(); }, 120000));
    const auto failures = w.window->feed()->recentFailures();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].bodySize, std::size_t{200} << 20);
    EXPECT_EQ(failures[0].body.size(), FrameFeed::kMaxFailureBody);
    EXPECT_TRUE(failures[0].reason.ends_with("(第 1 行)"));
#if !defined(AMBREL_ADDRESS_SANITIZER) && !defined(AMBREL_THREAD_SANITIZER) && defined(NDEBUG)
    EXPECT_LT(lateness.worstMs(), lateness.limitMs());
#endif
    EXPECT_TRUE(answerer.boxes.empty());
}

// Closing the window while recording a stream: the file holds every message received before
// the close and ends with a whole line.
TEST_F(CaptureWork, ClosingTheWindowWritesTheRecordingOut) {
    connect();
    record(file("run.jsonl"));
    Stream stream(broker.port(), 1000);
    ASSERT_TRUE(BoxAnswerer::waitFor([&] { return w.window->feed()->counts().received >= 500; }));
    const std::uint64_t beforeClose = w.window->feed()->counts().received;
    w.window->close();
    const std::uint64_t afterClose = w.window->feed()->counts().received;
    const std::string text = readAll(file("run.jsonl"));
    EXPECT_GE(beforeClose, 500u);
    EXPECT_GE(lineCount(text), beforeClose);
    EXPECT_LE(lineCount(text), afterClose);
    EXPECT_EQ(text.back(), '\n');
}

// A file read into a table that holds rows: the user is asked, and the answer holds.
TEST_F(CaptureWork, AFileJoinsATableWithRowsOnlyAsTheUserSays) {
    std::ofstream(file("one.txt").toStdString()) << uplink(100) << "\n";
    std::ofstream(file("empty.txt").toStdString());
    const auto open = [&](const char* name, const char* answer) {
        pickFiles(file(name));
        answerer.answer = answer;
        w.get<QAction>("openCaptureAction")->trigger();
        return BoxAnswerer::waitFor([&] { return idle(); });
    };
    for (int i = 1; i <= 3; ++i) {
        w.window->feed()->handleUplink(kTopic, uplink(i));
    }
    w.window->feed()->flush();
    ASSERT_TRUE(open("one.txt", "取消"));
    EXPECT_EQ(w.window->model()->RowCount(), 3);
    ASSERT_TRUE(open("one.txt", "添加到表格"));
    EXPECT_TRUE(BoxAnswerer::waitFor([&] { return w.window->model()->RowCount() == 4; }));
    ASSERT_TRUE(open("one.txt", "先清空表格"));
    EXPECT_TRUE(BoxAnswerer::waitFor([&] { return w.window->model()->RowCount() == 1; }));
    EXPECT_EQ(w.window->feed()->counts().received, 0u); // 清空数据 started the counts again
    EXPECT_EQ(w.statusNote(), "已读入 1 帧:one.txt,1 帧没有接收时间,用读入的时间");

    const std::size_t boxes = answerer.boxes.size();
    ASSERT_TRUE(open("empty.txt", "先清空表格"));
    ASSERT_EQ(answerer.boxes.size(), boxes + 2); // the question, then the empty file
    EXPECT_EQ(answerer.boxes.back().text, "empty.txt 中没有任何行。");
}

// The connection's links to capture files: what a recording holds reaches its file when the
// broker is left, and a file joins a table with live frames coming only as the user says.
TEST_F(CaptureWork, DisconnectingWritesTheRecordingAndAFileWaitsForTheUsersWordWhileConnected) {
    connect();
    const QString recording = file("live.jsonl");
    record(recording);
    Stream stream(broker.port(), 200);
    ASSERT_TRUE(BoxAnswerer::waitFor([&] { return w.window->model()->RowCount() >= 20; }));
    const int sent = stream.stop();
    ASSERT_TRUE(BoxAnswerer::waitFor([&] { return w.window->model()->RowCount() == sent; }));
    w.get<QPushButton>("disconnect")->click();
    EXPECT_TRUE(w.window->capture()->isRecording()); // it goes on, written out so far
    EXPECT_TRUE(BoxAnswerer::waitFor(
        [&] { return lineCount(readAll(recording)) == static_cast<std::size_t>(sent); }));

    // Connected again, the table empty: a file still asks first, live frames being on their way.
    w.window->Clean();
    w.get<QPushButton>("connect")->click();
    ASSERT_TRUE(
        BoxAnswerer::waitFor([&] { return w.get<QPushButton>("disconnect")->isEnabled(); }, 20000));
    std::ofstream(file("one.txt").toStdString()) << uplink(100) << "\n";
    pickFiles(file("one.txt"));
    answerer.answer = "取消";
    const std::size_t boxes = answerer.boxes.size();
    w.get<QAction>("openCaptureAction")->trigger();
    ASSERT_EQ(answerer.boxes.size(), boxes + 1);
    EXPECT_TRUE(answerer.boxes.back().text.contains("且实时数据仍在接收"))
        << answerer.boxes.back().text.toStdString();
    EXPECT_EQ(w.window->model()->RowCount(), 0);
}

// The box after a file says what reached the table: lines that held no frame are not frames.
TEST_F(CaptureWork, WhatAFileHeldIsSaidAsItIs) {
    const std::string timed = R"({"app":{"moteeui":"0102030405060708","userdata":{"seqno":9},)"
                              R"("gwrx":[{"eui":"G","time":"2026-12-15T05:00:07.123456Z"}]}})";
    std::ofstream(file("mixed.txt").toStdString())
        << uplink(1) << "\n\x01\x02 binary\n{\"app\":7}\n"
        << timed << "\n"
        << uplink(2).substr(0, 20);
    pickFiles(file("mixed.txt"));
    w.get<QAction>("openCaptureAction")->trigger();
    ASSERT_TRUE(BoxAnswerer::waitFor([&] { return idle() && !answerer.boxes.empty(); }));
    ASSERT_EQ(w.window->model()->RowCount(), 2);
    EXPECT_EQ(answerer.boxes.back().text,
              "最后一行(第 5 行)不完整,已略过;读入 2 帧,1 帧的时间取自网关记录的 time,"
              "1 帧没有接收时间,用读入的时间,2 行无法解析。");
    // A bare body takes the time its gateway wrote, when it wrote one.
    EXPECT_EQ(w.window->model()->recordByIndex(2)->Time,
              WallSeconds(std::chrono::seconds(1797310807))); // 2026-12-15T05:00:07Z
}

// A recording whose file was deleted does not claim its messages are still in it.
TEST_F(CaptureWork, ARecordingWhoseFileWasDeletedSaysItsMessagesWentWithIt) {
    record(file("gone.jsonl"));
    w.window->feed()->handleUplink(kTopic, uplink(1));
    ASSERT_TRUE(BoxAnswerer::waitFor([&] { return !readAll(file("gone.jsonl")).empty(); }));
    QFile::remove(file("gone.jsonl"));
    for (int i = 2; i < 5; ++i) {
        w.window->feed()->handleUplink(kTopic, uplink(i));
    }
    ASSERT_TRUE(BoxAnswerer::waitFor([&] { return !answerer.boxes.empty(); }, 15000));
    EXPECT_TRUE(answerer.boxes.back().text.contains("随原文件一起不在了"))
        << answerer.boxes.back().text.toStdString();
    EXPECT_FALSE(answerer.boxes.back().text.contains("保留在"));
}

// Enough rows that an export is still running when the next step comes.
constexpr int kExportRows = 100000;

// Quitting while an export runs: the program ends as the window is destroyed, and the export's
// temporary file goes with it; the file chosen is either whole or not there.
TEST_F(CaptureWork, QuittingDuringAnExportLeavesNoTemporaryFile) {
    startExport(kExportRows, "table.csv");
    w.window->close();
    w.window.reset();
    const QStringList left = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
    EXPECT_TRUE(left.isEmpty() || left == QStringList{"table.csv"}) << left.join(' ').toStdString();
    if (!left.isEmpty()) {
        EXPECT_EQ(lineCount(readAll(file("table.csv"))), static_cast<std::size_t>(kExportRows) + 1);
    }
}

// "清空数据" while an export runs changes nothing in its file.
TEST_F(CaptureWork, EmptyingTheTableDuringAnExportKeepsTheExportWhole) {
    startExport(kExportRows, "table.csv");
    w.get<QPushButton>("clean")->click();
    EXPECT_EQ(w.window->model()->RowCount(), 0);
    ASSERT_TRUE(BoxAnswerer::waitFor([&] { return idle(); }, 120000));
    const std::string csv = readAll(file("table.csv"));
    EXPECT_EQ(lineCount(csv), static_cast<std::size_t>(kExportRows) + 1);
    EXPECT_NE(csv.find("\n100000,0102030405060708,"), std::string::npos);
    EXPECT_TRUE(answerer.boxes.empty());
}

} // namespace
} // namespace ambrel
