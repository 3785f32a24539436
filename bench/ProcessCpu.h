#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <map>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace ambrel::bench {

// CPU time (user + system) of this process, in microseconds, threads that ended included.
inline double processCpuMicros() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto micros = [](const timeval& t) { return t.tv_sec * 1e6 + t.tv_usec; };
    return micros(usage.ru_utime) + micros(usage.ru_stime);
}

// CPU time of each living thread, in microseconds, by thread id; the main thread's id is the
// process id. Resolution is the kernel's clock tick (10 ms on most systems).
inline std::map<int, double> threadCpuMicros() {
    std::map<int, double> threads;
    const double tick = 1e6 / static_cast<double>(sysconf(_SC_CLK_TCK));
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) {
        return threads;
    }
    while (const dirent* entry = readdir(tasks)) {
        const int tid = std::atoi(entry->d_name);
        if (tid <= 0) {
            continue;
        }
        const std::string path = "/proc/self/task/" + std::to_string(tid) + "/stat";
        std::FILE* stat = std::fopen(path.c_str(), "r");
        if (stat == nullptr) {
            continue;
        }
        char line[1024];
        const std::size_t size = std::fread(line, 1, sizeof line - 1, stat);
        std::fclose(stat);
        line[size] = '\0';
        // Fields after the command, which is in parentheses and may hold spaces.
        const char* after = std::strrchr(line, ')');
        unsigned long utime = 0;
        unsigned long stime = 0;
        if (after != nullptr &&
            std::sscanf(after + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime,
                        &stime) == 2) {
            threads[tid] = static_cast<double>(utime + stime) * tick;
        }
    }
    closedir(tasks);
    return threads;
}

// A "<field>: <n> kB" line of /proc/self/status (VmRSS, VmHWM), in KiB; 0 when missing.
inline long statusKb(const char* field) {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) {
        return 0;
    }
    char line[256];
    long kb = 0;
    const std::size_t length = std::strlen(field);
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::strncmp(line, field, length) == 0 && line[length] == ':') {
            kb = std::atol(line + length + 1);
            break;
        }
    }
    std::fclose(status);
    return kb;
}

} // namespace ambrel::bench
