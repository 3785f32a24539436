#pragma once

#include <algorithm>
#include <sched.h>
#include <thread>

namespace ambrel {

// The cores this process may run on: those of its affinity mask (a container or `taskset`
// gives fewer than the machine has), at least one. Work spread over more threads than this
// only takes turns.
inline unsigned availableCores() {
    cpu_set_t cores;
    CPU_ZERO(&cores);
    if (sched_getaffinity(0, sizeof cores, &cores) == 0 && CPU_COUNT(&cores) > 0) {
        return static_cast<unsigned>(CPU_COUNT(&cores));
    }
    return std::max(1U, std::thread::hardware_concurrency());
}

} // namespace ambrel
