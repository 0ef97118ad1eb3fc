// SPDX-License-Identifier: GPL-3.0-or-later
// What the demo device does differently per OS, beside its sockets: the pty
// (PosixPty.cpp), and stopping, starting the terminal and the console
// (PosixSystem.cpp, WinSystem.cpp).
#pragma once

#include "Device.h"

#include <cstdint>
#include <memory>
#include <string>

namespace lintrel::demo {

// Whether the device can be a pty here; where it cannot, it listens on TCP.
bool HasPty();
// A raw pty linked from `link`; nullptr when none can be made (said on
// stderr). `where` names it for the user: the link and the pty, or the pty
// alone when the link could not be made.
std::unique_ptr<Line> OpenPty(const std::string& link, std::string& where);

// From now on Ctrl+C, a closed console, SIGTERM or SIGHUP ask the device to stop.
void CatchStop();
bool StopRequested();

// The terminal, started beside this program and watched.
class Terminal {
public:
    virtual ~Terminal() = default;
    virtual bool Running() = 0;
};
bool CanLaunch();
// The lintrel program in this program's own folder, opening `port` (such as
// tcp://127.0.0.1:7777); nullptr, with why, when it cannot be started.
std::unique_ptr<Terminal> LaunchTerminal(const std::string& port, std::string& error);

// Before the program ends on an error: a console opened for it alone (by a
// Start-menu entry) stays until the user has read the message.
void HoldConsole();

} // namespace lintrel::demo
