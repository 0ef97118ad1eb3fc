// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Console.h"

namespace lintrel::app {

void ReachStartingConsole() {}

} // namespace lintrel::app
