// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminal/system/Memory.h"

#include <malloc.h>

namespace lintrel::terminal {

void ReleaseFreedMemory() {
    // The CRT heap decommits most freed memory by itself; this compacts it
    // and returns what it still holds unused.
    ::_heapmin();
}

} // namespace lintrel::terminal
