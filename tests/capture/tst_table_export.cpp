/*
 * Exports table rows to CSV and JSON lines in a temporary directory and reads the files back. Rows
 * take the program's own path: a made-up uplink body goes through the intake into a batch, the
 * batch into the model, and a snapshot of the model into the export. The tests cover the cell
 * rules, the choice and order of rows, and what is left on disk after a cancel or a refusal.
 * Displayed numbers depend on the process-wide default locale, so the fixture sets it before each
 * of its tests.
 */
#include "capture/TableExport.h"
#include "core/Files.h"
#include "frames/TeskModel.h"
#include "frames/UplinkIntake.h"
#include "support/Uplinks.h"
#include "support/Waiting.h"

#include <QDir>
#include <QLocale>
#include <QTemporaryDir>
#include <algorithm>
#include <cerrno>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <thread>

namespace ambrel {
namespace {

// The whole file, which the test made.
std::string readAll(const std::string& path) {
    return readRegularFile(path, std::size_t{1} << 30).value();
}

TEST(TableExport, CsvFieldsAreQuotedAndFormulasDisarmed) {
    // A text that begins like a formula gets an apostrophe, but a plain negative number such as
    // -87 does not; a lone minus is no number and does. The apostrophe goes inside the quotes, as
    // the carriage return case shows.
    const struct {
        std::string_view text;
        std::string_view field;
    } cases[] = {
        {"plain", "plain"},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"=1+2", "'=1+2"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"+x", "'+x"},
        {"-87", "-87"},
        {"-7.50", "-7.50"},
        {"\tcmd", "'\tcmd"},
        {"\r=x", "\"'\r=x\""},
        {"-", "'-"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(csvField(c.text), c.field) << c.text;
    }
    // The extension is compared without regard to case.
    EXPECT_EQ(exportFormatFor("/tmp/a.JSONL"), ExportFormat::JsonLines);
    EXPECT_EQ(exportFormatFor("/tmp/a.csv"), ExportFormat::Csv);
}

// GoogleTest makes a new fixture for each test, so each one starts with an empty directory and the
// same three rows.
struct ExportTest : ::testing::Test {
    QTemporaryDir dir;
    TeskModel model;

    ExportTest() {
        QLocale::setDefault(QLocale::c());
        DeviceFilter filter;
        UplinkIntake intake(filter);
        FrameBatch batch;
        // The first row holds the awkward cells: an EUI that looks like a formula and a gateway
        // name with a comma. The other two have plain EUIs that differ only in the last digit,
        // which gives the sorting test a known order.
        const std::string bodies[] = {
            testing::uplinkBody({.devEui = "=cmd|' /C calc'!A0",
                                 .payloadBase64 = "SGk=",
                                 .gateways = {{"GW,1", -87, -7.5}}}),
            testing::uplinkBody({.devEui = "0102030405060708", .seqno = 2}),
            testing::uplinkBody({.devEui = "0102030405060709", .seqno = 3}),
        };
        for (const std::string& body : bodies) {
            intake.handleUplink(body, WallSeconds(std::chrono::seconds(1765774800)), batch);
        }
        model.appendBatch(batch);
    }
    std::string path(const char* name) const { return dir.filePath(name).toStdString(); }
};

TEST_F(ExportTest, CsvHasTheTitlesAndTheCellsAsShown) {
    ASSERT_TRUE(exportTable(model.snapshot(), ExportFormat::Csv, path("t.csv")));
    const std::string csv = readAll(path("t.csv"));
    std::istringstream lines(csv);
    std::string line;
    std::getline(lines, line);
    // The file starts with a UTF-8 byte order mark. Rows end in CR LF and getline removes only the
    // line feed, so the carriage return is still there.
    EXPECT_EQ(line, "\xEF\xBB\xBF序号,终端EUI,网关EUI,信号强度,信噪比,频率,计数,端口,HEX数据,"
                    "ASCII数据,时间\r");
    std::getline(lines, line);
    EXPECT_EQ(line.substr(0, 40), "1,'=cmd|' /C calc'!A0,\"GW,1\",-87,-7.50,0");
    // The payload SGk= decodes to the bytes 48 69, shown once as hex and once as the text Hi.
    EXPECT_NE(line.find(",4869,Hi,"), std::string::npos);
    std::getline(lines, line);
    EXPECT_EQ(line.substr(0, 19), "2,0102030405060708,");
}

// The CSV file holds, cell for cell, the texts the table shows, in a locale that groups digits
// too, for rows that test the cell rules (cut texts and payloads, no gateway, bytes that are
// not text or not UTF-8, quotes), over more rows than one thread formats at a time.
TEST_F(ExportTest, CsvCellsAreTheShownTextsInAnyLocale) {
    // The first Chinese character takes bytes 4096 to 4098, so a cut after 4096 bytes would fall
    // in the middle of it.
    const std::string longEui = std::string(4095, 'e') + "中文" + std::string(10, 'f');
    const std::string base64[] = {
        "AAEC",     // a NUL: no ASCII text
        "/w==",     // not UTF-8
        "77u/SGk=", // a BOM, then "Hi"
        "IiwiDQo=", // ",\"\r\n
    };
    const std::string longPayload(4000, 'Q'); // 3000 bytes: the hex is cut
    for (const char* name : {"de_DE", "zh_CN", "C"}) {
        QLocale::setDefault(QLocale(QString::fromLatin1(name)));
        TeskModel table;
        DeviceFilter filter;
        UplinkIntake intake(filter);
        FrameBatch batch;
        for (int i = 0; i < 17000; ++i) {
            // Most EUIs need both rules at once: for row 5, =1+"5 becomes "'=1+""5" in the file.
            // Rows 0, 997, 1994 and so on get the long EUI instead.
            testing::UplinkSpec spec{.devEui = i % 997 == 0 ? longEui : "=1+\"" + std::to_string(i),
                                     .seqno = static_cast<std::uint32_t>(i),
                                     .port = i % 200,
                                     .payloadBase64 = i % 499 == 0 ? longPayload : base64[i % 4],
                                     .freq = 868.1 + i % 3 * 0.2};
            // Every fifth row has no gateway. In the others the last value climbs from -19.75 in
            // row 1 to 4229.75 in row 16999, past 1000, where a locale may group digits.
            if (i % 5 != 0) {
                spec.gateways = {{"gw" + std::to_string(i % 3), -120 + i % 100, -20 + i * 0.25}};
            }
            intake.handleUplink(testing::uplinkBody(spec),
                                WallSeconds(std::chrono::seconds(1765774800 + i / 10)), batch);
        }
        table.appendBatch(batch);
        const TableSnapshot rows = table.snapshot();
        std::string expected = "\xEF\xBB\xBF";
        for (int column = 0; column < TeskModel::ColumnCount; ++column) {
            expected += (column > 0 ? "," : "") + csvField(TeskModel::columnTitle(column));
        }
        expected += "\r\n";
        // The expected file is built cell by cell in a single thread from the texts the table
        // displays, so pieces that the export joined in the wrong order would show up as a
        // difference.
        for (std::size_t i = 0; i < rows.size(); ++i) {
            for (int column = 0; column < TeskModel::ColumnCount; ++column) {
                expected +=
                    (column > 0 ? "," : "") + csvField(rows.displayText(i, column).toStdString());
            }
            expected += "\r\n";
        }
        ASSERT_TRUE(exportTable(rows, ExportFormat::Csv, path("t.csv")));
        const std::string written = readAll(path("t.csv"));
        const auto [at, _] =
            std::mismatch(written.begin(), written.end(), expected.begin(), expected.end());
        // Compares only a window around the first difference, so that a failure does not print the
        // whole file. A difference at 1234 gives a window from 1200 to 1499. If the texts are
        // equal, the window is just their tail, and its start never lies past the end of either.
        const std::size_t from = static_cast<std::size_t>(at - written.begin()) / 200 * 200;
        EXPECT_EQ(written.substr(from, 300), expected.substr(from, 300)) << name;
    }
    // Tests outside this fixture share the process and its default locale, so it is put back.
    QLocale::setDefault(QLocale::c());
}

TEST_F(ExportTest, JsonLinesKeepTheBodiesOfTheChosenRowsInTheirOrder) {
    model.Sort(TeskModel::DevEuiColumn, Qt::DescendingOrder); // =cmd…, …09, …08
    // The numbers are positions in the sorted table: 0 is the =cmd row and 2 the one ending in 08.
    // The row between them must not appear.
    ASSERT_TRUE(exportTable(model.snapshot({0, 2}), ExportFormat::JsonLines, path("t.jsonl")));
    std::istringstream lines(readAll(path("t.jsonl")));
    std::string first;
    std::string second;
    std::getline(lines, first);
    std::getline(lines, second);
    // Searching backwards from position 0 can match only at the start, so this checks how the line
    // begins.
    EXPECT_EQ(first.rfind(
                  R"({"time":"2025-12-15T05:00:00.000Z","body":"{\"app\":{\"moteeui\":\"=cmd)", 0),
              0u);
    EXPECT_NE(second.find("0102030405060708"), std::string::npos);
    EXPECT_FALSE(std::getline(lines, first));
}

// The rows as they were when the export began: emptying, sorting or adding to the table
// meanwhile changes nothing in the file.
TEST_F(ExportTest, WritesTheRowsAsTheyWereWhenItBegan) {
    // Taken before the model changes; the export below gets this snapshot and not the model.
    const TableSnapshot rows = model.snapshot();
    model.Sort(TeskModel::DevEuiColumn, Qt::DescendingOrder);
    model.Clean();
    FrameBatch batch;
    DeviceFilter filter;
    UplinkIntake intake(filter);
    intake.handleUplink(testing::uplinkBody({.devEui = "later"}), WallSeconds{}, batch);
    model.appendBatch(batch);
    ASSERT_TRUE(exportTable(rows, ExportFormat::JsonLines, path("t.jsonl")));
    const std::string lines = readAll(path("t.jsonl"));
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 3);
    EXPECT_LT(lines.find("=cmd"), lines.find("0102030405060708"));
    EXPECT_EQ(lines.find("later"), std::string::npos);
}

// An export that is cancelled or fails leaves the old file as it was and no temporary file;
// one to a device, a FIFO or a directory is refused before anything is written.
// A decoder that takes 50 ms a row does not hold a cancel up: it takes effect within a second,
// whatever the pieces being formatted meanwhile, and leaves no file.
TEST_F(ExportTest, ACancelTakesEffectWithinASecondWhateverTheDecoderTakes) {
    FrameBatch batch;
    DeviceFilter filter;
    UplinkIntake intake(filter);
    // 2000 rows at 50 ms each are 100 s of decoding in all, so the cancel after 300 ms comes in
    // the middle even when many threads share the work.
    for (int n = 0; n < 2000; ++n) {
        intake.handleUplink(testing::uplinkBody({}), WallSeconds{}, batch);
    }
    model.appendBatch(batch);
    // The maker hands out the decoder, which then runs for each row. Its text begins with a comma
    // because it continues an object that already has members.
    const ExtraMembersMaker slowDecoder = [] {
        return [](const Tesk&, const TeskTexts&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            return std::string(R"(,"decoded":{})");
        };
    };
    Cancellation cancel;
    std::chrono::steady_clock::time_point cancelledAt;
    std::thread user([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // Noted before the cancel is requested, so the measured time includes the request itself.
        cancelledAt = std::chrono::steady_clock::now();
        cancel.cancel();
    });
    const Status exported = exportTable(model.snapshot(), ExportFormat::JsonLines,
                                        path("slow.jsonl"), cancel, {}, slowDecoder);
    const auto ended = std::chrono::steady_clock::now();
    // Joining comes before the first ASSERT, which may return from the test: destroying a thread
    // that is still joinable would end the process. It also makes cancelledAt, written by that
    // thread, ready to read here.
    user.join();
    ASSERT_FALSE(exported);
    EXPECT_TRUE(exported.error().is(ErrorKind::Cancelled));
    EXPECT_LT(ended - cancelledAt, std::chrono::seconds(1) + testing::kBusyMargin);
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());
}

TEST_F(ExportTest, ACancelledOrRefusedExportLeavesNothingBehind) {
    // Adds three batches of 5000 to the fixture's three rows, 15003 in all, so that the cancel at
    // 8000 rows comes partway through.
    for (int i = 0; i < 3; ++i) {
        FrameBatch batch;
        DeviceFilter filter;
        UplinkIntake intake(filter);
        for (int n = 0; n < 5000; ++n) {
            intake.handleUplink(testing::uplinkBody({}), WallSeconds{}, batch);
        }
        model.appendBatch(batch);
    }
    std::ofstream(path("t.csv")) << "before";
    Cancellation cancel;
    const Status cancelled = exportTable(model.snapshot(), ExportFormat::Csv, path("t.csv"), cancel,
                                         [&](std::size_t done, std::size_t) {
                                             // Progress can advance by more than one row at a
                                             // time, so the test is for reaching 8000 and not for
                                             // hitting it exactly.
                                             if (done >= 8000) {
                                                 cancel.cancel();
                                             }
                                         });
    ASSERT_FALSE(cancelled);
    EXPECT_TRUE(cancelled.error().is(ErrorKind::Cancelled));
    // The old content survives a cancel that comes after thousands of rows were reported done.
    EXPECT_EQ(readAll(path("t.csv")), "before");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList({"t.csv"}));

    const Status missing = exportTable(model.snapshot(), ExportFormat::Csv, path("no/t.csv"));
    ASSERT_FALSE(missing);
    // The message names the path the caller asked for, followed by the system's reason.
    EXPECT_EQ(missing.error().message, "无法创建 " + path("no/t.csv") + ":文件或目录不存在");

    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
    // An empty name makes path() give the temporary directory itself, which is the directory case.
    for (const std::string& target : {std::string("/dev/null"), path("fifo"), path("")}) {
        const Status refused = exportTable(model.snapshot(), ExportFormat::Csv, target);
        ASSERT_FALSE(refused) << target;
        EXPECT_TRUE(refused.error().is(ErrorKind::NotRegularFile)) << target;
        EXPECT_NE(refused.error().message.find(target), std::string::npos);
    }
    // The device must still be a character device: an export that moved a finished file over its
    // target could have replaced it.
    struct stat null {};
    ASSERT_EQ(::stat("/dev/null", &null), 0);
    EXPECT_TRUE(S_ISCHR(null.st_mode));
    // QDir lists a FIFO only when System is given. The list is sorted by name, and t.csv is the
    // file from the cancelled export.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::System),
              QStringList({"fifo", "t.csv"}));
}

} // namespace
} // namespace ambrel
