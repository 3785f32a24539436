#pragma once

#include "plans/Verdict.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace ambrel {

// How a run tells its progress on standard error: on a terminal, one line a second rewritten in
// place; otherwise (a CI log) a line every ten seconds; with --quiet, nothing.
class ProgressLine {
public:
    static constexpr std::chrono::seconds kTerminalPeriod{1};
    static constexpr std::chrono::seconds kLogPeriod{10};

    ProgressLine(bool quiet, bool terminal);
    ~ProgressLine() { end(); }
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // Whether a line is due now (ask for the counts only then).
    bool due() const;
    void show(std::chrono::seconds elapsed, std::uint64_t frames, std::size_t devices,
              const VerdictCounts& counts);
    // Ends a line rewritten in place, before anything else is written.
    void end();
    // A line of its own, between progress lines.
    void say(const std::string& line);

private:
    bool m_shown;
    bool m_terminal;
    bool m_printed = false;
    std::chrono::steady_clock::time_point m_last;
};

} // namespace ambrel
