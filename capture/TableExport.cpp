#include "capture/TableExport.h"

#include "capture/CaptureLine.h"
#include "core/Files.h"

#include <cerrno>
#include <cstdlib>
#include <numeric>

namespace ambrel {
namespace {

constexpr std::size_t kRowsPerStep = 4096;
constexpr std::size_t kBufferBytes = std::size_t{1} << 20;

bool isNumber(std::string_view text) {
    if (text.empty()) {
        return false;
    }
    const std::string copy(text);
    char* end = nullptr;
    std::strtod(copy.c_str(), &end);
    return end == copy.c_str() + copy.size();
}

void appendRow(std::string& out, const TeskModel& model, int row, ExportFormat format) {
    if (format == ExportFormat::JsonLines) {
        // The table keeps no topic: the line has none.
        appendCaptureLine(out, model.record(row).Time * 1000, std::nullopt, model.rawBody(row));
        return;
    }
    for (int column = 0; column < TeskModel::ColumnCount; ++column) {
        if (column > 0) {
            out += ',';
        }
        out += csvField(model.data(model.index(row, column)).toString().toStdString());
    }
    out += "\r\n";
}

} // namespace

ExportFormat exportFormatFor(const std::string& path) {
    const auto endsWith = [&path](std::string_view suffix) {
        return path.size() >= suffix.size() &&
               std::equal(suffix.rbegin(), suffix.rend(), path.rbegin(),
                          [](char a, char b) { return a == std::tolower(b); });
    };
    return endsWith(".jsonl") || endsWith(".ndjson") ? ExportFormat::JsonLines : ExportFormat::Csv;
}

std::string csvField(std::string_view text) {
    std::string field;
    const bool formula =
        !text.empty() &&
        std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos &&
        !isNumber(text);
    if (formula) {
        field += '\'';
    }
    field += text;
    if (field.find_first_of(",\"\r\n") == std::string::npos) {
        return field;
    }
    std::string quoted = "\"";
    for (const char c : field) {
        quoted += c;
        if (c == '"') {
            quoted += '"';
        }
    }
    quoted += '"';
    return quoted;
}

Status exportTable(const TeskModel& model, std::vector<int> rows, ExportFormat format,
                   const std::string& path, const ExportProgress& progress) {
    if (rows.empty()) {
        rows.resize(static_cast<std::size_t>(model.RowCount()));
        std::iota(rows.begin(), rows.end(), 0);
    }
    auto file = ReplacingFile::create(path, 0644);
    if (!file) {
        return file.error();
    }
    std::string out;
    out.reserve(kBufferBytes + 65536);
    if (format == ExportFormat::Csv) {
        out += "\xEF\xBB\xBF"; // so that spreadsheet programs read the titles as UTF-8
        for (int column = 0; column < TeskModel::ColumnCount; ++column) {
            out += column > 0 ? "," : "";
            out += csvField(model.headerData(column, Qt::Horizontal).toString().toStdString());
        }
        out += "\r\n";
    }
    for (std::size_t done = 0; done < rows.size(); ++done) {
        appendRow(out, model, rows[done], format);
        if (out.size() >= kBufferBytes) {
            if (Status written = (*file)->write(out); !written) {
                return written;
            }
            out.clear();
        }
        if (progress && (done + 1) % kRowsPerStep == 0 && !progress(done + 1, rows.size())) {
            return Error{"export cancelled", ECANCELED};
        }
    }
    if (Status written = (*file)->write(out); !written) {
        return written;
    }
    return (*file)->commit();
}

} // namespace ambrel
