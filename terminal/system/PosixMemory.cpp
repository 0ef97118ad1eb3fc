// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminal/system/Memory.h"

// Any C library header says whether the library is glibc.
#include <cstdlib>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace lintrel::terminal {

void ReleaseFreedMemory() {
#if defined(__GLIBC__)
    // glibc keeps freed small blocks in its arenas, a log's pieces and
    // indexes among them; trimming hands back every whole free page in them.
    ::malloc_trim(0);
#endif
}

} // namespace lintrel::terminal
