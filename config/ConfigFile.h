#pragma once

#include "config/Config.h"
#include "core/Result.h"

#include <string>
#include <string_view>

namespace ambrel {

// The settings file of a working directory: <dir>/Ambrel.json ("/Ambrel.json" without one).
std::string confFileName(std::string_view workingDirectory);

// Decodes the file's text into `conf`. A syntax fault leaves `conf` untouched; a member of the
// wrong kind keeps its field, the other members are still applied, and the first such fault
// is the result.
Status decodeConfig(std::string_view text, Config& conf);

// The file's text: tab-indented, the eight members in order, "password" always empty, LF line
// ends and no final line break.
std::string encodeConfig(const Config& conf);

// The whole file; an error with code ENOENT when there is none.
Result<std::string> readConfigFile(const std::string& path);

// Replaces the file atomically (a new file, then a rename); a new file gets mode 0644, an
// existing one keeps its mode.
Status writeConfigFile(const std::string& path, std::string_view data);

} // namespace ambrel
