#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace ambrel::bench {

// Wall-clock seconds a shell command takes: the references (cat, dd) the benchmarks measure
// beside Ambrel's own work.
inline double secondsOf(const std::string& command) {
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace ambrel::bench
