// SPDX-License-Identifier: GPL-3.0-or-later
// What a status message is: news, or a problem the user should see.
#pragma once

namespace lintrel::terminal {

enum class StatusKind { Info, Problem };

} // namespace lintrel::terminal
