// SPDX-License-Identifier: GPL-3.0-or-later
// What the benchmarks share: a pty to push data through, and CPU clocks.
#pragma once

#include "tests/support/Pty.h"

#include <ctime>
#include <fstream>
#include <string>

namespace lintrel::bench {

using test::Pty;

inline double CpuSeconds(clockid_t clock) {
    timespec ts{};
    ::clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The process's resident memory now, in MiB.
inline double RssMegabytes() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            double kb = 0;
            status >> kb;
            return kb / 1024.0;
        }
        status.ignore(1 << 10, '\n');
    }
    return 0;
}

} // namespace lintrel::bench
