// SPDX-License-Identifier: GPL-3.0-or-later
#include "../Thread.h"

#include "WinApi.h"

namespace lintrel::serial {

// Acts on the calling thread, so it must run on the thread it is meant for. Normal changes
// nothing, so it does not undo an earlier raise.
void ApplyCurrentThreadPriority(ThreadPriority priority) {
    switch (priority) {
    case ThreadPriority::Highest:
        ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_HIGHEST);
        break;
    case ThreadPriority::AboveNormal:
        ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_ABOVE_NORMAL);
        break;
    case ThreadPriority::Normal:
        break;
    }
}

} // namespace lintrel::serial
