// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace lintrel::app {

// Makes --help, --version and the command line's errors reach the console
// the program was started from. A Windows GUI program gets no console of its
// own; elsewhere standard output is already the terminal's.
void ReachStartingConsole();

} // namespace lintrel::app
