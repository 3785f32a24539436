/*
 * Writes a run's progress to standard error, paced by the time since the last line shown. On a
 * terminal a line stays open, without a line feed, so the next can overwrite it; `m_printed`
 * remembers that, and end() closes it before other text.
 */
#include "tools/check/ProgressLine.h"

#include <utility>

namespace ambrel {

ProgressLine::ProgressLine(bool quiet, bool terminal)
    : m_shown(!quiet), m_terminal(terminal), m_last(std::chrono::steady_clock::now()) {}

bool ProgressLine::due() const {
    return m_shown &&
           std::chrono::steady_clock::now() - m_last >= (m_terminal ? kTerminalPeriod : kLogPeriod);
}

void ProgressLine::show(std::chrono::seconds elapsed, std::uint64_t frames, std::size_t devices,
                        const VerdictCounts& counts) {
    if (!m_shown) {
        return;
    }
    m_last = std::chrono::steady_clock::now();
    // 3725 seconds show as 01:02:05. On a terminal the trailing spaces cover up to three
    // characters left from a longer line.
    const long seconds = static_cast<long>(elapsed.count());
    std::fprintf(stderr, "%s%02ld:%02ld:%02ld · 帧 %llu · 终端 %zu · %s%s", m_terminal ? "\r" : "",
                 seconds / 3600, seconds / 60 % 60, seconds % 60,
                 static_cast<unsigned long long>(frames), devices, summaryText(counts).c_str(),
                 m_terminal ? "   " : "\n");
    std::fflush(stderr);
    m_printed = m_terminal;
}

void ProgressLine::end() {
    if (std::exchange(m_printed, false)) {
        std::fputc('\n', stderr);
    }
}

void ProgressLine::say(const std::string& line) {
    end();
    std::fprintf(stderr, "ambrel-check: %s\n", line.c_str());
    std::fflush(stderr);
}

} // namespace ambrel
