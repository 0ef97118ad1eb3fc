// SPDX-License-Identifier: GPL-3.0-or-later
// What the benchmarks share: a pty to push data through, and CPU clocks.
#pragma once

#include "tests/support/Pty.h"

#include <ctime>

namespace lintrel::bench {

using test::Pty;

inline double CpuSeconds(clockid_t clock) {
    timespec ts{};
    ::clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

} // namespace lintrel::bench
