#pragma once

#include <chrono>
#include <string>
#include <sys/resource.h>
#include <sys/types.h>
#include <vector>

namespace ambrel::testing {

// A program the test starts and stops. Started with posix_spawn rather than QProcess: Qt's
// process launcher clones the process in a way ThreadSanitizer cannot follow, after which it
// misses the synchronisation of every thread and reports races that are not there.
class ChildProcess {
public:
    // Runs `argv` (the program looked up on PATH) in `dir` (the current one when empty), with
    // its standard output and error appended to `logFile`.
    explicit ChildProcess(const std::vector<std::string>& argv,
                          const std::string& logFile = "/dev/null", const std::string& dir = {});
    ~ChildProcess(); // stops it
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return m_pid > 0; }
    // Its exit status once it has ended within `limit`; -1 when it has not (or was signalled).
    int wait(std::chrono::milliseconds limit);
    // SIGTERM, then SIGKILL when it has not ended within `limit`.
    void stop(std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Sends it `number` (SIGINT: as a user at its terminal ends it).
    void signal(int number);
    // What it used, once wait() has seen it end: its CPU time and peak resident memory.
    const rusage& usage() const { return m_usage; }

private:
    pid_t m_pid = -1;
    rusage m_usage{};
};

// What a program that ran to its end printed.
struct ProgramRun {
    int status = -1;    // its exit status; -1 when it did not end within the limit
    std::string output; // standard output and error together
};

// Runs `argv` to its end, at most `limit`.
ProgramRun runProgram(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                      const std::string& dir = {});

} // namespace ambrel::testing
