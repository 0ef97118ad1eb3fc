// SPDX-License-Identifier: GPL-3.0-or-later
#include "System.h"

#include <csignal>

namespace lintrel::demo {

namespace {

volatile std::sig_atomic_t g_stop = 0;

void Stop(int) {
    g_stop = 1;
}

} // namespace

void CatchStop() {
    std::signal(SIGINT, Stop);
    std::signal(SIGTERM, Stop);
    std::signal(SIGHUP, Stop);
    std::signal(SIGPIPE, SIG_IGN);
}

bool StopRequested() {
    return g_stop != 0;
}

// Here tools/run.sh starts the terminal beside the device.
bool CanLaunch() {
    return false;
}

std::unique_ptr<Terminal> LaunchTerminal(const std::string&, std::string& error) {
    error = "not on this system";
    return nullptr;
}

void HoldConsole() {}

} // namespace lintrel::demo
