// SPDX-License-Identifier: GPL-3.0-or-later
// Handing freed memory back to the OS, with a POSIX and a Windows
// implementation chosen by the build.
#pragma once

namespace lintrel::terminal {

// After a large release (Clear Log): the heap returns the pages it no longer
// uses, so the process's resident size falls back. Where the allocator does
// that by itself, or cannot be asked, it does nothing.
void ReleaseFreedMemory();

} // namespace lintrel::terminal
