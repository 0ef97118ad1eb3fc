// SPDX-License-Identifier: GPL-3.0-or-later
// A key as Qt reports it, as the key the device is sent.
#pragma once

#include "terminal/send/TxText.h"

#include <optional>

class QKeyEvent;

namespace lintrel::terminal {

// None for a key that is not the device's (a bare modifier, a function key).
std::optional<KeyPress> KeyFromEvent(const QKeyEvent& event);

} // namespace lintrel::terminal
