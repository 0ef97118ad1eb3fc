// SPDX-License-Identifier: GPL-3.0-or-later
#include "../Thread.h"

#include <sys/resource.h>
#ifdef __linux__
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace lintrel::serial {

// A lower nice value stands for a higher priority. An unprivileged process may
// not lower it; the thread then runs at normal priority, which is fine.
void ApplyCurrentThreadPriority(ThreadPriority priority) {
    if (priority == ThreadPriority::Normal) {
        return;
    }
#ifdef __linux__
    const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    const int base = ::getpriority(PRIO_PROCESS, 0);
    ::setpriority(PRIO_PROCESS, tid, base - static_cast<int>(priority));
#endif
}

} // namespace lintrel::serial
