/*
 * Judges one fixed hour of made-up frames and checks what the HTML, PDF and JUnit reports make of
 * the verdicts. sampleVerdicts() runs the whole path from plan text through the judge, and
 * sampleInfo() supplies the details of the run, so the tests share known numbers. HTML and JUnit
 * text is searched or parsed in memory, while the browser and PDF tests write a file into a
 * temporary directory and read it with outside programs. The last two tests cover targets that
 * must be refused and the choice of format from a path.
 */
#include "core/Utf8.h"
#include "messages/DecodedPayload.h"
#include "plans/PlanFile.h"
#include "plans/PlanJudge.h"
#include "reports/Report.h"
#include "support/ChildProcess.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <vector>

namespace ambrel {
namespace {

// Turns seconds since the start of the sample run into wall time. The fixed base keeps the reports
// independent of the clock.
WallSeconds at(std::int64_t seconds) {
    return WallSeconds(std::chrono::seconds(1'765'774'800 + seconds));
}

// Two devices over an hour: TH-01 passes everything, TH-02 loses frames and sends a value out
// of range; TH-03 is never heard.
PlanVerdicts sampleVerdicts() {
    // The raw string keeps its line breaks and indentation, which YAML needs. The <&> in the name
    // is there to be escaped by the HTML report. One entry with three EUIs and four expectations
    // gives 12 verdicts.
    const auto plan = parsePlan(R"(name: 出厂测试 <&>
devices:
  - eui: ["0080000000001004", "0080000000001005", "0080000000001006"]
    name: TH
    expect:
      interval: {nominal: 600s, tolerance: 10%}
      fcnt: {max_gap: 0}
      radio: {rssi_min: -120}
      values:
        - {path: temperature, range: [-40, 85]}
)",
                                "plan.yaml");
    EXPECT_TRUE(plan) << plan.error().message;
    PlanJudge judge(std::make_shared<const Plan>(*plan));
    // The run lasts from begin() at 0 s to finish() at 3700 s, 100 s after the last frames. Tests
    // that compare the run with a planned duration rely on this span.
    judge.begin(at(0));
    std::int64_t index = 0;
    for (std::uint32_t i = 1; i <= 6; ++i) {
        for (const char* eui : {"0080000000001004", "0080000000001005"}) {
            // The EUIs have 16 digits and differ only in the last, so index 15 tells the two
            // senders apart.
            const bool second = eui[15] == '5';
            // Without frame 3 the second device's counter jumps from 2 to 4 and its times from
            // 1200 s to 2400 s. That breaks both max_gap 0 and the 540 to 660 s interval.
            if (second && i == 3) {
                continue; // lost
            }
            JudgedFrame frame;
            frame.index = ++index;
            frame.devEui = eui;
            frame.gatewayEui = "GW";
            frame.time = at(600 * i);
            frame.counter = i;
            frame.hasReception = true;
            // Runs from -91 to -96, well above rssi_min, so the radio limit is not what fails a
            // device.
            frame.rssi = -90 - static_cast<int>(i);
            frame.snr = 7;
            frame.radio = FrameRadio::of("SF7BW125", "4/5", 11);
            judge.addFrame(frame);
            DecodedPayload decoded;
            // Only the second device's fifth frame carries 99, above the upper limit of 85. The
            // other payloads hold 21 to 26.
            decoded.data =
                "{\"temperature\":" + std::to_string(second && i == 5 ? 99 : 20 + i) + "}";
            judge.addDecoded({index, eui, frame.time, &decoded});
        }
    }
    judge.finish(at(3700));
    return judge.verdicts();
}

ReportInfo sampleInfo() {
    ReportInfo info;
    info.planFile = "plan.yaml";
    info.source = "mqtt://127.0.0.1:1883";
    info.version = "9.8.7";
    return info;
}

testing::ProgramRun run(const QString& program, const QStringList& arguments) {
    // The program itself goes first in argv, followed by its arguments.
    std::vector<std::string> argv{program.toStdString()};
    for (const QString& argument : arguments) {
        argv.push_back(argument.toStdString());
    }
    return testing::runProgram(argv, std::chrono::seconds(90));
}

std::string readAll(const QString& path) {
    QFile file(path);
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and so does not
    // compile in a function that returns a string.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll().toStdString();
}

// A plan's name with bytes that are no UTF-8 and control characters: the page holds neither,
// failed devices come first, and the conditions of the run are stated.
TEST(Reports, HtmlIsCleanUtf8AndOpensWithTheFailures) {
    PlanVerdicts verdicts = sampleVerdicts();
    // Two bytes that can never occur in UTF-8, then two control characters, the second of which
    // starts a terminal colour sequence.
    verdicts.planName = std::string("名\xff\xfe称\x01\x1b[31m");
    ReportInfo info = sampleInfo();
    // Longer than the 3700 s the sample ran, so the page must say that the run stopped early.
    info.plannedDuration = std::chrono::hours(2);
    info.runNotes = {"记录中 1 行无法读取"};
    const std::string html = htmlReport(verdicts, info);
    // Each bad byte and each control character becomes one U+FFFD (EF BF BD), four in all. The
    // printable rest of the colour sequence, [31m, stays as text.
    EXPECT_NE(html.find("名\xEF\xBF\xBD\xEF\xBF\xBD称\xEF\xBF\xBD\xEF\xBF\xBD[31m"),
              std::string::npos);
    for (std::size_t i = 0; i < html.size();) {
        // Plain char may be signed, and bytes from 0x80 up would then compare as negative and fail
        // the check below.
        const auto byte = static_cast<unsigned char>(html[i]);
        ASSERT_TRUE(byte >= 0x20 || byte == '\n' || byte == '\t') << "control byte at " << i;
        const int length = byte < 0x80 ? 1 : utf8SequenceLength(std::string_view(html).substr(i));
        // Fatal on purpose: with a length of 0 the index would not advance and the loop would
        // never end.
        ASSERT_GT(length, 0) << "no UTF-8 at " << i;
        i += static_cast<std::size_t>(length);
    }
    for (const char* text : {"提前停止(计划 2 h", "记录中 1 行无法读取", "<th>网关</th>"}) {
        EXPECT_NE(html.find(text), std::string::npos) << text;
    }
    // In the summary, every failed device before the first that did not fail.
    const std::size_t begin = html.find("<tbody>", html.find("id=\"summary\""));
    const std::size_t end = html.find("</tbody>", begin);
    std::vector<bool> failed;
    for (std::size_t at = html.find("<td class=\"", begin); at < end;
         at = html.find("<td class=\"", at + 1)) {
        // The 16 characters include the closing quote, so a class that merely begins with fail
        // does not count.
        failed.push_back(html.compare(at, 16, "<td class=\"fail\"") == 0);
    }
    // Both kinds must be present. A list that is empty or all alike would count as sorted and
    // prove nothing about the order.
    ASSERT_GT(std::count(failed.begin(), failed.end(), true), 0);
    ASSERT_GT(std::count(failed.begin(), failed.end(), false), 0);
    // With greater, sorted means that true comes before false: the failures lead.
    EXPECT_TRUE(std::is_sorted(failed.begin(), failed.end(), std::greater<>()));
}

TEST(Reports, HtmlIsSelfContainedAndHoldsEveryVerdict) {
    const std::string html = htmlReport(sampleVerdicts(), sampleInfo());
    // 1200 s is the interval left by the lost frame and 99 the value out of range, so the page
    // must show what was measured and not just the outcome.
    for (const char* text :
         {"出厂测试 &lt;&amp;&gt;", "结论:未通过", "0080000000001006", "上报间隔", "间隔 1200 s",
          "值 99", "未收到", "9.8.7", "mqtt://127.0.0.1:1883"}) {
        EXPECT_NE(html.find(text), std::string::npos) << text;
    }
    // No scripts, no images fetched over HTTP, no CSS url() and no linked style sheets: the page
    // must not depend on another file.
    EXPECT_EQ(html.find("<script"), std::string::npos);
    EXPECT_EQ(html.find("src=\"http"), std::string::npos);
    EXPECT_EQ(html.find("url("), std::string::npos);
    EXPECT_EQ(html.find("<link"), std::string::npos);
}

// The page in a real browser with no network: it loads, its verdict tables are in the DOM and
// its charts are drawn (the chart line's blue is on the screenshot).
TEST(Reports, HtmlOpensOfflineInChromium) {
    const QString chromium = QStandardPaths::findExecutable("chromium");
    ASSERT_FALSE(chromium.isEmpty()) << "chromium is needed (scripts/install-deps.sh)";
    QTemporaryDir dir;
    const QString page = dir.filePath("report.html");
    ASSERT_TRUE(
        writeReport(page.toStdString(), ReportFormat::Html, sampleVerdicts(), sampleInfo()));
    // The proxy setting and the resolver rule, which maps host names to not found, cut the browser
    // off from the network. The profile lies in the temporary directory, so the runs leave the
    // user's own profile alone and it goes away with the directory.
    const QStringList common = {"--headless",
                                "--no-sandbox",
                                "--disable-gpu",
                                "--no-first-run",
                                "--disable-background-networking",
                                "--disable-component-update",
                                "--disable-sync",
                                "--proxy-server=127.0.0.1:9",
                                "--host-resolver-rules=MAP * ~NOTFOUND",
                                "--user-data-dir=" + dir.filePath("profile")};
    // --dump-dom prints the document as the browser holds it after parsing, so these checks see
    // more than the text that was written.
    const auto dom = run(chromium, common + QStringList{"--dump-dom", page});
    ASSERT_EQ(dom.status, 0) << dom.output;
    EXPECT_NE(dom.output.find("id=\"summary\""), std::string::npos);
    EXPECT_NE(dom.output.find("class=\"verdicts\""), std::string::npos);
    EXPECT_NE(dom.output.find("<polyline"), std::string::npos);
    EXPECT_NE(dom.output.find("0080000000001005"), std::string::npos);

    const QString shot = dir.filePath("shot.png");
    const auto screenshot = run(
        chromium, common + QStringList{"--screenshot=" + shot, "--window-size=1200,3000", page});
    ASSERT_EQ(screenshot.status, 0) << screenshot.output;
    const QImage image(shot);
    ASSERT_FALSE(image.isNull());
    int blue = 0;
    // Every second pixel in both directions is enough and reads a quarter of the image: 900,000
    // samples at 1200 by 3000.
    for (int y = 0; y < image.height(); y += 2) {
        for (int x = 0; x < image.width(); x += 2) {
            const QColor colour = image.pixelColor(x, y);
            // The limits on red and green keep out white and light grey, which are high in blue as
            // well. The conditional applies to the whole && chain.
            blue += colour.blue() > 150 && colour.red() < 80 && colour.green() < 140 ? 1 : 0;
        }
    }
    EXPECT_GT(blue, 100) << "no chart line drawn";
}

TEST(Reports, PdfTextHoldsTheVerdicts) {
    const QString pdftotext = QStandardPaths::findExecutable("pdftotext");
    ASSERT_FALSE(pdftotext.isEmpty()) << "pdftotext is needed (poppler-utils)";
    QTemporaryDir dir;
    const QString pdf = dir.filePath("report.pdf");
    const Status written =
        writeReport(pdf.toStdString(), ReportFormat::Pdf, sampleVerdicts(), sampleInfo());
    ASSERT_TRUE(written) << written.error().message;
    EXPECT_EQ(readAll(pdf).substr(0, 5), "%PDF-");
    // The dash makes pdftotext write to standard output, where run() picks the text up.
    const auto text = run(pdftotext, {pdf, "-"});
    ASSERT_EQ(text.status, 0) << text.output;
    for (const char* expected :
         {"测试报告", "未通过", "0080000000001004", "0080000000001006", "上报间隔", "失败", "通过",
          "未收到", "9.8.7", "失败的期望", "说明", "网关", "运行"}) {
        EXPECT_NE(text.output.find(expected), std::string::npos) << expected;
    }
    // The same document whatever the screen: the offscreen platform here, a desktop's in the
    // window; a few pages for a few devices.
    const auto info = run(QStandardPaths::findExecutable("pdfinfo"), {pdf});
    const std::size_t pages = info.output.find("Pages:");
    // Must stop here if the label is missing, which also covers pdfinfo not being found: npos + 6
    // would wrap round to a small offset.
    ASSERT_NE(pages, std::string::npos) << info.output;
    // The 6 skips "Pages:"; stoi then passes over the blanks and stops at the first character that
    // is no digit.
    EXPECT_LE(std::stoi(info.output.substr(pages + 6)), 3) << info.output;
}

TEST(Reports, JunitFollowsTheSchemaCiToolsRead) {
    const std::string xml = junitReport(sampleVerdicts(), sampleInfo());
    QXmlStreamReader reader(QByteArray::fromStdString(xml));
    int suites = 0;
    int cases = 0;
    int failures = 0;
    int declaredTests = 0;
    int declaredFailures = 0;
    QStringList names;
    // atEnd() is also true after a parse error, so a broken document ends the loop early and is
    // caught by hasError() below.
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement) {
            continue;
        }
        const QStringView name = reader.name();
        if (name == u"testsuites") {
            declaredTests = reader.attributes().value("tests").toInt();
            declaredFailures = reader.attributes().value("failures").toInt();
        } else if (name == u"testsuite") {
            ++suites;
        } else if (name == u"testcase") {
            ++cases;
            // Copied into a QString, since the attribute views belong to the reader and do not
            // outlast the next read.
            names << reader.attributes().value("name").toString();
        } else if (name == u"failure") {
            ++failures;
            EXPECT_FALSE(reader.attributes().value("message").isEmpty());
        }
    }
    ASSERT_FALSE(reader.hasError()) << reader.errorString().toStdString();
    // One suite for each device, the silent one included, and 3 devices times 4 expectations make
    // 12 cases.
    EXPECT_EQ(suites, 3);
    EXPECT_EQ(cases, 12);
    // The totals declared on the root must match the elements counted. A missing attribute reads
    // as 0 and so fails against 12 cases.
    EXPECT_EQ(declaredTests, cases);
    EXPECT_EQ(declaredFailures, failures);
    EXPECT_TRUE(names.contains("0080000000001004.interval"));
    EXPECT_TRUE(names.contains("0080000000001005.values.temperature"));
    // The second device's five frames leave four intervals: 600, 1200, 600 and 600 s. 600 s with
    // 10 % tolerance gives 540–660 s.
    EXPECT_NE(xml.find("message=\"间隔 600–1200 s(4 个),期望 540–660 s\""), std::string::npos)
        << xml;
}

TEST(Reports, AReportThatCannotBeWrittenLeavesNothingBehind) {
    QTemporaryDir dir;
    const QString readOnly = dir.filePath("ro");
    QDir().mkpath(readOnly);
    ::chmod(readOnly.toUtf8().constData(), 0500);
    const QString fifo = dir.filePath("fifo.html");
    // Opening a FIFO for writing normally blocks until a reader comes, and here none does, so
    // writeReport() has to refuse it without waiting.
    ASSERT_EQ(::mkfifo(fifo.toUtf8().constData(), 0600), 0);
    // Each target comes with a part of the message expected for it. /dev/full is a device, so it
    // must be refused for its type, like the FIFO.
    const struct {
        QString path;
        const char* message;
    } cases[] = {
        {fifo, "这不是普通文件"},
        {dir.path(), "这是一个目录"},
        {"/dev/full", "这不是普通文件"},
    };
    const PlanVerdicts verdicts = sampleVerdicts();
    for (const auto& c : cases) {
        const Status written =
            writeReport(c.path.toStdString(), ReportFormat::Html, verdicts, sampleInfo());
        ASSERT_FALSE(written) << c.path.toStdString();
        EXPECT_NE(written.error().message.find(c.message), std::string::npos)
            << written.error().message;
    }
    if (::geteuid() != 0) { // root writes anywhere
        const Status written = writeReport((readOnly + "/r.html").toStdString(), ReportFormat::Html,
                                           verdicts, sampleInfo());
        EXPECT_FALSE(written);
    }
    // QDir::System is needed for the FIFO to be listed. The entries come sorted by name, and only
    // the two made by this test may be there.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot),
              (QStringList{"fifo.html", "ro"}));
    EXPECT_TRUE(QDir(readOnly).isEmpty());
}

TEST(Reports, TheFormatFollowsTheExtension) {
    // In the first two lines the fallback is the other format, so a right answer can only come
    // from the extension, whatever its case.
    EXPECT_EQ(reportFormatOf("a.HTML", ReportFormat::Pdf), ReportFormat::Html);
    EXPECT_EQ(reportFormatOf("a.pdf", ReportFormat::Html), ReportFormat::Pdf);
    // A dot in a directory name is no extension: report has none, so the fallback decides.
    EXPECT_EQ(reportFormatOf("dir.pdf/report", ReportFormat::Html), ReportFormat::Html);
    EXPECT_EQ(reportFormatOf("report", ReportFormat::Pdf), ReportFormat::Pdf);
}

} // namespace
} // namespace ambrel
