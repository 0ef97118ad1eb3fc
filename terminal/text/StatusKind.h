// SPDX-License-Identifier: GPL-3.0-or-later
// What a status message is: news, something to watch (a port waited for, a
// disk behind), or a problem the user should see.
#pragma once

namespace lintrel::terminal {

enum class StatusKind { Info, Warning, Problem };

} // namespace lintrel::terminal
