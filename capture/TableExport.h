#pragma once

#include "core/Result.h"
#include "frames/TeskModel.h"

#include <functional>
#include <string>
#include <vector>

namespace ambrel {

enum class ExportFormat {
    Csv,       // the columns with their titles, cells as the table shows them (RFC 4180, UTF-8)
    JsonLines, // the capture format, from each row's raw body and arrival time
};

// The format a file name asks for: JSON Lines for ".jsonl" or ".ndjson", CSV otherwise.
ExportFormat exportFormatFor(const std::string& path);

// One CSV field as written: quoted when it holds a comma, a quote or a line break; a text that
// a spreadsheet would run as a formula (starting with =, +, -, @, tab or carriage return, but
// not a number such as -87) starts with a '.
std::string csvField(std::string_view text);

// Called every few thousand rows with how many are written; false cancels the export.
using ExportProgress = std::function<bool(std::size_t done, std::size_t total)>;

// Writes the rows at `rows` (positions in the table's current order, in the order given; all
// rows when empty) to `path`, through a temporary file renamed over it at the end: a failed or
// cancelled export leaves nothing under `path`. A cancel gives ECANCELED.
Status exportTable(const TeskModel& model, std::vector<int> rows, ExportFormat format,
                   const std::string& path, const ExportProgress& progress = {});

} // namespace ambrel
