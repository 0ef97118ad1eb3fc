// SPDX-License-Identifier: GPL-3.0-or-later
// The ports a command line gives, each with the --baud and --log written
// after it, and the tabs they go to. Pure: no Qt.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace lintrel::terminal {

struct PortOption {
    std::string Port; // empty: none given (a --baud before any --port is the first tab's)
    std::optional<std::string> Baud;
    std::optional<std::string> Log;
};

// From the arguments after the program's name, as the option parser has
// accepted them ("--port NAME" or "--port=NAME"; the same for --baud and
// --log): an option without a port before it goes with the first.
std::vector<PortOption> PortOptions(const std::vector<std::string>& arguments);

// For each option, the tab (by its place in `tabs`, the ports their boxes
// show) it goes to, or -1 for a new tab: a tab that shows the same port
// takes it; the others take the tabs left whose port no option names, in order.
std::vector<int> PlacePorts(const std::vector<PortOption>& given, const std::vector<std::string>& tabs);

} // namespace lintrel::terminal
