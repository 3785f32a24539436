/*
 * Starts a program with its output going to a file, then polls for its end. A positive m_pid means
 * a child not yet reaped; wait() resets it on reaping, after which stop() and signal() do nothing.
 * runProgram() builds on this to collect the output of one whole run.
 */
#include "support/ChildProcess.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace ambrel::testing {

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& logFile,
                           const std::string& dir) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in this order: standard error copies the already redirected output, and a
    // relative log path is opened before the change of directory.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logFile.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (!dir.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    }
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    if (posix_spawnp(&m_pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
        m_pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
}

ChildProcess::~ChildProcess() {
    stop();
}

int ChildProcess::wait(std::chrono::milliseconds limit) {
    if (m_pid <= 0) {
        return -1;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        int status = 0;
        // WNOHANG returns at once, so a limit of 0 still checks once.
        const pid_t ended = ::wait4(m_pid, &status, WNOHANG, &m_usage);
        if (ended == m_pid) {
            // A reaped pid may be reused by the system, so it must not be signalled again.
            m_pid = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (ended < 0 || std::chrono::steady_clock::now() >= deadline) {
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void ChildProcess::stop(std::chrono::milliseconds limit) {
    if (m_pid <= 0) {
        return;
    }
    ::kill(m_pid, SIGTERM);
    // -1 also stands for a child that a signal ended; only m_pid tells whether it still runs.
    if (wait(limit) == -1 && m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        wait(std::chrono::seconds(5));
    }
}

void ChildProcess::signal(int number) {
    if (m_pid > 0) {
        ::kill(m_pid, number);
    }
}

ProgramRun runProgram(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                      const std::string& dir) {
    char path[] = "/tmp/ambrel-run-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) {
        return {};
    }
    ::close(fd);
    ProgramRun run;
    {
        // The inner scope stops a child that overran its limit before the log is read.
        ChildProcess child(argv, path, dir);
        run.status = child.wait(limit);
    }
    std::ifstream log(path, std::ios::binary);
    run.output.assign(std::istreambuf_iterator<char>(log), {});
    ::unlink(path);
    return run;
}

} // namespace ambrel::testing
