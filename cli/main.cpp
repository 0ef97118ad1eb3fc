// SPDX-License-Identifier: GPL-3.0-or-later
// lintrel-cli: the terminal on the console, for SSH sessions, test benches
// and services. No Qt.
#include "cli/Console.h"
#include "cli/Options.h"
#include "cli/Runner.h"
#include "terminal/ports/PortList.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#ifndef LINTREL_VERSION
#define LINTREL_VERSION "?"
#endif

using namespace lintrel;

namespace {

int List() {
    std::vector<terminal::PortInfo> ports;
    int status = cli::kDone;
    try {
        ports = terminal::SystemPortSource()->Ports();
    } catch (const terminal::PortListError& e) {
        ports = e.Read;
        std::cerr << "lintrel-cli: " << e.what() << "\n";
        status = cli::kPortError;
    }
    if (ports.empty()) {
        std::cerr << "No serial ports found\n";
    }
    for (const terminal::PortInfo& p : ports) {
        std::cout << p.Name;
        if (!p.Description.empty()) {
            std::cout << "\t" << p.Description;
        }
        if (!p.Identity.empty()) {
            std::cout << "\t" << p.Identity;
        }
        std::cout << "\n";
    }
    return status;
}

bool ReadWhole(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        text = std::strerror(errno);
        return false;
    }
    std::ostringstream all;
    all << in.rdbuf();
    text = all.str();
    return true;
}

} // namespace

int main(int argc, char** argv) {
    // First, before any thread: the console takes the signals that end the program.
    const std::unique_ptr<cli::Console> console = cli::Console::Open();
    const auto parsed = cli::ParseCliOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (const auto* wrong = std::get_if<std::string>(&parsed)) {
        std::cerr << "lintrel-cli: " << *wrong << "\n(lintrel-cli --help lists the options)\n";
        return cli::kBadInput;
    }
    cli::CliOptions options = std::get<cli::CliOptions>(parsed);
    if (options.Help) {
        std::cout << cli::kCliUsage;
        return cli::kDone;
    }
    if (options.Version) {
        std::cout << "lintrel-cli " LINTREL_VERSION "\n";
        return cli::kDone;
    }
    if (options.List) {
        return List();
    }
    auto steps = cli::ResolveSteps(options.Steps, ReadWhole);
    if (const auto* wrong = std::get_if<std::string>(&steps)) {
        std::cerr << "lintrel-cli: " << *wrong << "\n";
        return cli::kBadInput;
    }
    int status = cli::kDone;
    {
        cli::Runner runner(*console, std::move(options), std::get<std::vector<cli::Step>>(std::move(steps)),
                           cli::RunnerServices::System());
        status = runner.Run();
    }
    return status;
}
