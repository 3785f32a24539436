/*
 * Turns a run's verdicts into a report on disk. The format can be taken from the file name, with a
 * fallback supplied by the caller. Writing builds the whole report in memory first and touches the
 * target path only once that has succeeded.
 */
#include "core/Files.h"
#include "reports/Report.h"

#include <algorithm>
#include <cctype>

namespace ambrel {

ReportFormat reportFormatOf(const std::string& path, ReportFormat otherwise) {
    // Searching for the slash too keeps a dot in a directory name from counting: "out.d/report"
    // stops at the slash and gets the fallback.
    const std::size_t dot = path.find_last_of("./");
    if (dot == std::string::npos || path[dot] != '.') {
        return otherwise;
    }
    std::string extension = path.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (extension == "html" || extension == "htm") {
        return ReportFormat::Html;
    }
    if (extension == "pdf") {
        return ReportFormat::Pdf;
    }
    if (extension == "xml") {
        return ReportFormat::Junit;
    }
    if (extension == "json") {
        return ReportFormat::Json;
    }
    return otherwise;
}

Status writeReport(const std::string& path, ReportFormat format, const PlanVerdicts& verdicts,
                   const ReportInfo& info) {
    Result<std::string> content = std::string();
    switch (format) {
    case ReportFormat::Html:
        content = htmlReport(verdicts, info);
        break;
    case ReportFormat::Pdf:
        content = pdfReport(verdicts, info);
        break;
    case ReportFormat::Junit:
        content = junitReport(verdicts, info);
        break;
    case ReportFormat::Json:
        content = jsonReport(verdicts, info);
        break;
    }
    // Leaving here keeps whatever already stands at the path untouched.
    if (!content) {
        return content.error();
    }
    return replaceFile(path, *content, 0644);
}

} // namespace ambrel
