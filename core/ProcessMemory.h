#pragma once

#include <cstddef>
#include <cstdio>
#include <unistd.h>

namespace ambrel {

// The process's resident memory in bytes, from /proc/self/statm; 0 when it cannot be read.
inline std::size_t residentBytes() {
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr) {
        return 0;
    }
    unsigned long size = 0;
    unsigned long resident = 0;
    const int read = std::fscanf(statm, "%lu %lu", &size, &resident);
    std::fclose(statm);
    return read == 2 ? resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) : 0;
}

} // namespace ambrel
