/*
 * Writes the verdicts as JUnit XML, the form build servers read. The totals of the root element
 * are worked out first, because attributes have to be written before any child; then comes one
 * test suite per device with a test case per expectation, and last a suite for the baseline
 * comparison if there is one. JUnit has no state for pending or missing data, so an expectation
 * that has not passed is reported as a failure and its state goes into the type attribute.
 * QXmlStreamWriter does the escaping, so texts are handed over raw.
 */
#include "core/QtText.h"
#include "plans/RunFigures.h"
#include "reports/Report.h"
#include "reports/ReportText.h"

#include <QString>
#include <QXmlStreamWriter>

namespace ambrel {

namespace {

// "间隔 598–720 s,期望 540–660 s", or what it waits for.
std::string failureMessage(const ExpectationVerdict& expectation) {
    // A missing measurement is spelled out, so the message does not begin with a bare comma. The
    // reason follows in brackets only when there is one.
    std::string message = expectation.measured.empty() ? "实测:无" : expectation.measured;
    message += ",期望 " + expectation.expected;
    if (!expectation.reason.empty()) {
        message += "(" + expectation.reason + ")";
    }
    return message;
}

// The body of the failure element, one frame per line. When more occurrences were counted than
// frames kept, a last line gives the total: 3 frames kept of 8 give four lines.
std::string evidenceLines(const ExpectationVerdict& expectation) {
    std::string lines;
    for (const EvidenceFrame& frame : expectation.evidence) {
        lines += evidenceText(frame) + "\n";
    }
    if (expectation.evidenceCount > expectation.evidence.size()) {
        lines += "共 " + std::to_string(expectation.evidenceCount) + " 次\n";
    }
    return lines;
}

// Must be called right after the suite's attributes and before its first test case. Apart from
// device_name the values describe the whole run and are repeated in each device's suite.
void writeProperties(QXmlStreamWriter& xml, const PlanVerdicts& verdicts, const ReportInfo& info,
                     const DeviceVerdict& device) {
    xml.writeStartElement("properties");
    // The pairs own their strings, so the texts built for this list live until the loop below is
    // done.
    const std::pair<const char*, std::string> properties[] = {
        {"plan", verdicts.planName},  {"plan_file", info.planFile},
        {"source", info.source},      {"version", info.version},
        {"device_name", device.name}, {"interrupted", info.interrupted ? "true" : "false"},
    };
    for (const auto& [name, value] : properties) {
        xml.writeStartElement("property");
        xml.writeAttribute("name", name);
        xml.writeAttribute("value", fromUtf8(value));
        xml.writeEndElement();
    }
    xml.writeEndElement();
}

// A test suite "baseline": a test case <eui>.regression per device of both runs, failed when a
// figure changed beyond its limit; a device of one run only is skipped, saying which.
void writeComparison(QXmlStreamWriter& xml, const BaselineComparison& comparison,
                     const QString& seconds) {
    std::uint64_t failures = 0;
    std::uint64_t skipped = 0;
    // Counted in a pass of its own, because the suite's attributes must be complete before its
    // first test case is written.
    for (const DeviceComparison& device : comparison.devices) {
        failures += device.failed() ? 1 : 0;
        // Anything but presence in both runs counts as skipped, the same condition that writes the
        // skipped element below.
        skipped += device.inBaseline && device.inRun ? 0 : 1;
    }
    xml.writeStartElement("testsuite");
    xml.writeAttribute("name", "baseline");
    xml.writeAttribute("tests", QString::number(comparison.devices.size()));
    xml.writeAttribute("failures", QString::number(failures));
    xml.writeAttribute("errors", "0");
    xml.writeAttribute("skipped", QString::number(skipped));
    xml.writeAttribute("time", seconds);
    for (const DeviceComparison& device : comparison.devices) {
        xml.writeStartElement("testcase");
        xml.writeAttribute("classname", "baseline");
        xml.writeAttribute("name", fromUtf8(device.eui + ".regression"));
        xml.writeAttribute("time", "0");
        if (!device.inBaseline || !device.inRun) {
            // An empty element closes itself, so there is no writeEndElement for it; the attribute
            // still belongs to it because nothing else has been written since.
            xml.writeEmptyElement("skipped");
            xml.writeAttribute("message", device.inRun ? QStringLiteral("只在本次运行中")
                                                       : QStringLiteral("只在基线中"));
        } else if (device.failed()) {
            std::string message;
            std::string lines;
            // The body lists each figure of the device, changed beyond its limit or not, to give
            // the context. The message, which tools tend to show first, names only the failed
            // ones, joined by semicolons.
            for (const FigureChange& figure : device.figures) {
                lines += figure.figure + ":" + figure.before + " → " + figure.after + "(" +
                         figure.change + (figure.limit.empty() ? "" : ",限度 " + figure.limit) +
                         ")\n";
                if (figure.failed) {
                    message += (message.empty() ? "" : ";") + figure.figure + " " + figure.change +
                               ",限度 " + figure.limit;
                }
            }
            xml.writeStartElement("failure");
            xml.writeAttribute("message", fromUtf8(message));
            xml.writeAttribute("type", QStringLiteral("回归"));
            xml.writeCharacters(fromUtf8(lines));
            xml.writeEndElement();
        }
        xml.writeEndElement();
    }
    xml.writeEndElement();
}

} // namespace

std::string junitReport(const PlanVerdicts& verdicts, const ReportInfo& info) {
    QByteArray text;
    // The writer appends to text, which must outlive it and is complete only after
    // writeEndDocument.
    QXmlStreamWriter xml(&text);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    const PlanVerdicts::Counts counts = verdicts.counts();
    std::uint64_t tests = counts.passed + counts.failed + counts.pending + counts.noData;
    // Whatever is not passed is a failure, as in the test cases below. Counts of 7 passed, 2
    // failed, 1 pending and 0 without data give 10 tests and 3 failures.
    std::uint64_t failures = tests - counts.passed;
    std::uint64_t skipped = 0;
    if (info.baseline != nullptr) {
        // Each compared device is one more test case in the baseline suite, so the totals must
        // grow by the same rules writeComparison uses. Three devices, one failed and one of a
        // single run, turn 10 tests and 3 failures into 13 tests, 4 failures and 1 skipped.
        tests += info.baseline->devices.size();
        for (const DeviceComparison& device : info.baseline->devices) {
            failures += device.failed() ? 1 : 0;
            skipped += device.inBaseline && device.inRun ? 0 : 1;
        }
    }
    // The length of the whole run. It is repeated on each suite, since the devices are tested at
    // the same time; adding up the suites' times would count it several times. The test cases
    // carry 0.
    const QString seconds = QString::number((verdicts.end - verdicts.start).count());
    xml.writeStartElement("testsuites");
    xml.writeAttribute("name", fromUtf8(verdicts.planName));
    xml.writeAttribute("tests", QString::number(tests));
    xml.writeAttribute("failures", QString::number(failures));
    xml.writeAttribute("errors", "0");
    xml.writeAttribute("skipped", QString::number(skipped));
    xml.writeAttribute("time", seconds);
    // Nineteen characters are a date and time down to the second, as in 2000-01-01T00:00:00, so a
    // fraction or zone mark after them is cut off.
    const QString timestamp =
        fromUtf8(utcTimeText(WallTime(verdicts.start.time_since_epoch())).substr(0, 19));
    for (const auto& device : verdicts.devices) {
        std::uint64_t notPassed = 0;
        for (const ExpectationVerdict& expectation : device->expectations) {
            // Must use the same test as the failure branch below, or the suite's count would
            // disagree with its contents.
            notPassed += expectation.state == VerdictState::Passed ? 0 : 1;
        }
        xml.writeStartElement("testsuite");
        xml.writeAttribute("name", fromUtf8(device->eui));
        xml.writeAttribute("tests", QString::number(device->expectations.size()));
        xml.writeAttribute("failures", QString::number(notPassed));
        xml.writeAttribute("errors", "0");
        xml.writeAttribute("skipped", "0");
        xml.writeAttribute("time", seconds);
        xml.writeAttribute("timestamp", timestamp);
        writeProperties(xml, verdicts, info, *device);
        for (const ExpectationVerdict& expectation : device->expectations) {
            xml.writeStartElement("testcase");
            xml.writeAttribute("classname", fromUtf8(device->eui));
            // The key is used, not the title, so the name of a test case does not change with the
            // wording of the title.
            xml.writeAttribute("name", fromUtf8(device->eui + "." + expectation.key));
            xml.writeAttribute("time", "0");
            if (expectation.state != VerdictState::Passed) {
                xml.writeStartElement("failure");
                xml.writeAttribute("message", fromUtf8(failureMessage(expectation)));
                xml.writeAttribute("type", fromUtf8(stateText(expectation.state)));
                xml.writeCharacters(fromUtf8(evidenceLines(expectation)));
                xml.writeEndElement();
            } else {
                // A passed case has no failure to carry its figures, so the measured and expected
                // values go into its output.
                xml.writeTextElement("system-out", fromUtf8("实测 " + expectation.measured +
                                                            ",期望 " + expectation.expected));
            }
            xml.writeEndElement();
        }
        xml.writeEndElement();
    }
    if (info.baseline != nullptr) {
        // Still inside the root element, which the next call closes.
        writeComparison(xml, *info.baseline, seconds);
    }
    xml.writeEndElement();
    xml.writeEndDocument();
    return text.toStdString(); // UTF-8
}

} // namespace ambrel
