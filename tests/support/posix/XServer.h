// SPDX-License-Identifier: GPL-3.0-or-later
// An X server of the test's own (Xvfb), without a window manager, and what a
// window manager would do to a program's window: ask it to close.
#pragma once

#include "tests/support/posix/Child.h"

#include <memory>
#include <string>
#include <sys/types.h>

namespace lintrel::test {

class XServer {
public:
    // Started and taking connections, or Running() is false (no Xvfb, or it did not come up).
    XServer();
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    bool Running() const { return connection_ != nullptr; }
    // For DISPLAY: ":N".
    const std::string& Display() const { return display_; }

    // Asks the window that process `pid` shows to close, as a window
    // manager's close button does (WM_DELETE_WINDOW); false while it shows none.
    bool AskToClose(pid_t pid);

private:
    struct Connection;
    std::unique_ptr<Child> server_;
    std::string display_;
    std::unique_ptr<Connection> connection_;
};

} // namespace lintrel::test
