#pragma once

namespace ambrel::fuzz {

// Stops the run where a property does not hold: the fuzzer keeps the input that broke it.
inline void check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

} // namespace ambrel::fuzz
