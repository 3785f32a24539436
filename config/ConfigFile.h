#pragma once

#include "config/Config.h"
#include "core/Result.h"

#include <string>
#include <string_view>

namespace ambrel {

// The settings file of a working directory: <dir>/Ambrel.json ("/Ambrel.json" without one).
std::string confFileName(std::string_view workingDirectory);

// Decodes the file's text into `conf`. A syntax fault leaves `conf` untouched; a member of the
// wrong kind, or a text longer than its bound, keeps its field, the other members are still
// applied, and the first such fault is the result.
Status decodeConfig(std::string_view text, Config& conf);

// The file's text: tab-indented, the eight members in order, "password" always empty, LF line
// ends and no final line break.
std::string encodeConfig(const Config& conf);

inline constexpr std::size_t kMaxConfigFileBytes = 1024 * 1024;
inline constexpr std::size_t kMaxHostBytes = 255;
inline constexpr std::size_t kMaxTextBytes = 4096; // user name, password, paths

// The whole file: only a regular file of at most kMaxConfigFileBytes. The error's code is
// NotFound when there is none, TooLarge when it is too large, NotRegularFile when it is no
// regular file.
Result<std::string> readConfigFile(const std::string& path);

// Replaces the file atomically (a new file beside it, every write checked, then a rename); a
// new file gets mode 0644, an existing one keeps its mode. A link is replaced, not followed.
Status writeConfigFile(const std::string& path, std::string_view data);

// Renames a file that could not be used to <path>.bad, so that saving does not destroy it.
Status setAsideConfigFile(const std::string& path);

} // namespace ambrel
