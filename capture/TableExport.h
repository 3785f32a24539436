#pragma once

#include "core/Cancellation.h"
#include "core/Result.h"
#include "frames/TableSnapshot.h"

#include <functional>
#include <string>
#include <string_view>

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

// Told every few thousand rows how many are written.
using ExportProgress = std::function<void(std::size_t done, std::size_t total)>;
// Members a JSON Lines line gets beyond the capture format's (",\"decoded\":{…}"), or none,
// row by row. An export runs on several threads: each makes one of these, and uses it and lets
// it go on that thread.
using ExtraMembers = std::function<std::string(const Tesk& row, const TeskTexts& texts)>;
using ExtraMembersMaker = std::function<ExtraMembers()>;

// Writes the snapshot's rows, in its order, to `path`, through a temporary file renamed over
// it at the end: a failed or cancelled export leaves nothing new under `path`, and only a
// regular file (or a link) is ever replaced. Runs on any thread, and formats on every core;
// progress is told on the calling thread.
Status exportTable(const TableSnapshot& rows, ExportFormat format, const std::string& path,
                   const Cancellation& cancel = {}, const ExportProgress& progress = {},
                   const ExtraMembersMaker& extra = {});

} // namespace ambrel
