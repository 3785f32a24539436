#include "capture/TableExport.h"

#include "capture/CaptureLine.h"
#include "core/Files.h"
#include "frames/TeskModel.h"

#include <cstdlib>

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

void appendRow(std::string& out, const TableSnapshot& rows, std::size_t i, ExportFormat format,
               const ExtraMembers& extra) {
    if (format == ExportFormat::JsonLines) {
        // The table keeps no topic: the line has none.
        const TeskTexts texts = rows.texts(i);
        appendCaptureLine(out, rows.row(i).Time, std::nullopt, texts.body,
                          extra ? extra(rows.row(i), texts) : std::string());
        return;
    }
    for (int column = 0; column < TeskModel::ColumnCount; ++column) {
        if (column > 0) {
            out += ',';
        }
        out += csvField(rows.displayText(i, column).toStdString());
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

Status exportTable(const TableSnapshot& rows, ExportFormat format, const std::string& path,
                   const Cancellation& cancel, const ExportProgress& progress,
                   const ExtraMembers& extra) {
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
            out += csvField(TeskModel::columnTitle(column));
        }
        out += "\r\n";
    }
    for (std::size_t done = 0; done < rows.size(); ++done) {
        appendRow(out, rows, done, format, extra);
        if (out.size() >= kBufferBytes) {
            if (Status written = (*file)->write(out); !written) {
                return written;
            }
            out.clear();
        }
        if ((done + 1) % kRowsPerStep == 0) {
            if (cancel.cancelled()) {
                return cancelledError();
            }
            if (progress) {
                progress(done + 1, rows.size());
            }
        }
    }
    if (Status written = (*file)->write(out); !written) {
        return written;
    }
    return (*file)->commit();
}

} // namespace ambrel
