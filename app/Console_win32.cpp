// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Console.h"

#include <windows.h>

#include <cstdio>

namespace lintrel::app {

namespace {

// A handle that goes nowhere: what a GUI program started from a console has.
bool Unconnected(DWORD which) {
    const HANDLE handle = ::GetStdHandle(which);
    return handle == nullptr || handle == INVALID_HANDLE_VALUE || ::GetFileType(handle) == FILE_TYPE_UNKNOWN;
}

} // namespace

void ReachStartingConsole() {
    // Output already redirected (to a file or a pipe) stays where it goes.
    const bool out = Unconnected(STD_OUTPUT_HANDLE);
    const bool err = Unconnected(STD_ERROR_HANDLE);
    if (!(out || err) || !::AttachConsole(ATTACH_PARENT_PROCESS)) {
        return; // started from Explorer or the Start menu: nothing to write to
    }
    if (out) {
        std::freopen("CONOUT$", "w", stdout);
    }
    if (err) {
        std::freopen("CONOUT$", "w", stderr);
    }
}

} // namespace lintrel::app
