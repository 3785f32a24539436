#include "capture/TableExport.h"

#include "capture/CaptureLine.h"
#include "core/Cores.h"
#include "core/Files.h"
#include "core/OrderedWork.h"
#include "frames/CellTextWriter.h"
#include "frames/TeskModel.h"

#include <cstdlib>
#include <mutex>
#include <thread>

namespace ambrel {
namespace {

// Rows are formatted in pieces on every core and written in order. A piece is some megabytes:
// big enough that handing it over costs nothing, small enough to report progress and to
// notice a cancel often.
constexpr std::size_t kRowsPerPiece = 8192;
constexpr std::size_t kPiecesOut = 6;

// An optional minus, digits, and optionally a point and digits: what strtod takes for a
// number, in the form table cells have. Anything else asks strtod itself.
bool isPlainNumber(std::string_view text) {
    std::size_t i = text.starts_with('-') ? 1 : 0;
    const auto digits = [&] {
        const std::size_t start = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            ++i;
        }
        return i > start;
    };
    if (!digits()) {
        return false;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        if (!digits()) {
            return false;
        }
    }
    return i == text.size();
}

bool isNumber(std::string_view text) {
    if (text.empty()) {
        return false;
    }
    if (isPlainNumber(text)) {
        return true;
    }
    const std::string copy(text);
    char* end = nullptr;
    std::strtod(copy.c_str(), &end);
    return end == copy.c_str() + copy.size();
}

void appendCsvField(std::string& out, std::string_view text) {
    const bool formula =
        !text.empty() &&
        std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos &&
        !isNumber(text);
    const bool quoted = text.find_first_of(",\"\r\n") != std::string_view::npos;
    if (quoted) {
        out += '"';
    }
    if (formula) {
        out += '\'';
    }
    if (!quoted) {
        out += text;
        return;
    }
    for (std::size_t start = 0;;) {
        const std::size_t quote = text.find('"', start);
        out += text.substr(start, quote == std::string_view::npos ? quote : quote + 1 - start);
        if (quote == std::string_view::npos) {
            break;
        }
        out += '"';
        start = quote + 1;
    }
    out += '"';
}

struct Piece {
    std::size_t first = 0;
    std::size_t count = 0;
};

// Buffers of written pieces, for the next ones: their memory is in place already.
class SpareBuffers {
public:
    std::string take() {
        const std::lock_guard lock(m_mutex);
        if (m_buffers.empty()) {
            return {};
        }
        std::string buffer = std::move(m_buffers.back());
        m_buffers.pop_back();
        return buffer;
    }
    void give(std::string buffer) {
        buffer.clear();
        const std::lock_guard lock(m_mutex);
        m_buffers.push_back(std::move(buffer));
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_buffers;
};

// What a thread of an export keeps from piece to piece.
struct PieceWriter {
    CellTextWriter cells;
    UtcTimeTexts times;
    ExtraMembers extra;
};

// Formats one piece into `out`; runs on any of the export's threads. Extra members (a payload
// codec's result) may take milliseconds a row: a cancel is looked at before each, so it takes
// effect within one of them, not after a whole piece.
std::string formatPiece(const TableSnapshot& rows, ExportFormat format, const Piece& piece,
                        PieceWriter& writer, std::string out, const Cancellation& cancel) {
    out.reserve(piece.count * 512);
    if (format == ExportFormat::JsonLines) {
        for (std::size_t i = piece.first; i < piece.first + piece.count; ++i) {
            if (writer.extra && cancel.cancelled()) {
                break;
            }
            // The table keeps no topic: the line has none.
            const Tesk& row = rows.row(i);
            const TeskTexts texts = rows.texts(i);
            appendCaptureLine(out, writer.times.text(row.Time), std::nullopt, texts.body,
                              writer.extra ? writer.extra(row, texts) : std::string());
        }
        return out;
    }
    std::string cell;
    for (std::size_t i = piece.first; i < piece.first + piece.count; ++i) {
        const Tesk& row = rows.row(i);
        const TeskTexts texts = rows.texts(i);
        for (int column = 0; column < TeskModel::ColumnCount; ++column) {
            if (column > 0) {
                out += ',';
            }
            cell.clear();
            writer.cells.append(cell, column, row, texts);
            appendCsvField(out, cell);
        }
        out.append("\r\n", 2);
    }
    return out;
}

std::string csvTitles() {
    std::string out = "\xEF\xBB\xBF"; // so that spreadsheet programs read the titles as UTF-8
    for (int column = 0; column < TeskModel::ColumnCount; ++column) {
        out += column > 0 ? "," : "";
        appendCsvField(out, TeskModel::columnTitle(column));
    }
    out += "\r\n";
    return out;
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
    appendCsvField(field, text);
    return field;
}

Status exportTable(const TableSnapshot& rows, ExportFormat format, const std::string& path,
                   const Cancellation& cancel, const ExportProgress& progress,
                   const ExtraMembersMaker& extra) {
    auto file = ReplacingFile::create(path, 0644);
    if (!file) {
        return file.error();
    }
    if (format == ExportFormat::Csv) {
        if (Status written = (*file)->write(csvTitles()); !written) {
            return written;
        }
    }
    SpareBuffers spare;
    OrderedWork<Piece, std::string, PieceWriter> pieces(
        availableCores(), kPiecesOut,
        [&] {
            return PieceWriter{CellTextWriter(rows.locale()), {}, extra ? extra() : ExtraMembers()};
        },
        [&](Piece& piece, PieceWriter& writer) {
            return formatPiece(rows, format, piece, writer, spare.take(), cancel);
        });
    std::size_t written = 0;
    const auto write = [&](std::string&& text) -> Status {
        const Status done = (*file)->write(text);
        spare.give(std::move(text));
        if (!done) {
            return done;
        }
        written = std::min(written + kRowsPerPiece, rows.size());
        if (progress) {
            progress(written, rows.size());
        }
        return cancel.cancelled() ? cancelledError() : success();
    };
    for (std::size_t first = 0; first < rows.size(); first += kRowsPerPiece) {
        const Piece piece{first, std::min(kRowsPerPiece, rows.size() - first)};
        if (std::optional<std::string> done = pieces.push(piece)) {
            if (Status ok = write(std::move(*done)); !ok) {
                return ok;
            }
        }
    }
    while (std::optional<std::string> done = pieces.next()) {
        if (Status ok = write(std::move(*done)); !ok) {
            return ok;
        }
    }
    if (cancel.cancelled()) {
        return cancelledError(); // the last pieces may have been cut short
    }
    return (*file)->commit();
}

} // namespace ambrel
