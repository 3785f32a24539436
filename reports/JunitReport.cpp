#include "core/QtText.h"
#include "reports/Report.h"
#include "reports/ReportText.h"

#include <QString>
#include <QXmlStreamWriter>

namespace ambrel {

namespace {

// "间隔 598–720 s,期望 540–660 s", or what it waits for.
std::string failureMessage(const ExpectationVerdict& expectation) {
    std::string message = expectation.measured.empty() ? "实测:无" : expectation.measured;
    message += ",期望 " + expectation.expected;
    if (!expectation.reason.empty()) {
        message += "(" + expectation.reason + ")";
    }
    return message;
}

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

void writeProperties(QXmlStreamWriter& xml, const PlanVerdicts& verdicts, const ReportInfo& info,
                     const DeviceVerdict& device) {
    xml.writeStartElement("properties");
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

} // namespace

std::string junitReport(const PlanVerdicts& verdicts, const ReportInfo& info) {
    QByteArray text;
    QXmlStreamWriter xml(&text);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    const PlanVerdicts::Counts counts = verdicts.counts();
    const std::uint64_t tests = counts.passed + counts.failed + counts.pending + counts.noData;
    const QString seconds = QString::number((verdicts.end - verdicts.start).count());
    xml.writeStartElement("testsuites");
    xml.writeAttribute("name", fromUtf8(verdicts.planName));
    xml.writeAttribute("tests", QString::number(tests));
    xml.writeAttribute("failures", QString::number(tests - counts.passed));
    xml.writeAttribute("errors", "0");
    xml.writeAttribute("skipped", "0");
    xml.writeAttribute("time", seconds);
    const QString timestamp =
        fromUtf8(utcTimeText(WallTime(verdicts.start.time_since_epoch())).substr(0, 19));
    for (const auto& device : verdicts.devices) {
        std::uint64_t failures = 0;
        for (const ExpectationVerdict& expectation : device->expectations) {
            failures += expectation.state == VerdictState::Passed ? 0 : 1;
        }
        xml.writeStartElement("testsuite");
        xml.writeAttribute("name", fromUtf8(device->eui));
        xml.writeAttribute("tests", QString::number(device->expectations.size()));
        xml.writeAttribute("failures", QString::number(failures));
        xml.writeAttribute("errors", "0");
        xml.writeAttribute("skipped", "0");
        xml.writeAttribute("time", seconds);
        xml.writeAttribute("timestamp", timestamp);
        writeProperties(xml, verdicts, info, *device);
        for (const ExpectationVerdict& expectation : device->expectations) {
            xml.writeStartElement("testcase");
            xml.writeAttribute("classname", fromUtf8(device->eui));
            xml.writeAttribute("name", fromUtf8(device->eui + "." + expectation.key));
            xml.writeAttribute("time", "0");
            if (expectation.state != VerdictState::Passed) {
                xml.writeStartElement("failure");
                xml.writeAttribute("message", fromUtf8(failureMessage(expectation)));
                xml.writeAttribute("type", fromUtf8(stateText(expectation.state)));
                xml.writeCharacters(fromUtf8(evidenceLines(expectation)));
                xml.writeEndElement();
            } else {
                xml.writeTextElement("system-out", fromUtf8("实测 " + expectation.measured +
                                                            ",期望 " + expectation.expected));
            }
            xml.writeEndElement();
        }
        xml.writeEndElement();
    }
    xml.writeEndElement();
    xml.writeEndDocument();
    return text.toStdString(); // UTF-8
}

} // namespace ambrel
