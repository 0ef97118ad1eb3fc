// SPDX-License-Identifier: GPL-3.0-or-later
// The console program's command line. Pure: what it asks for, or what was
// wrong with it; script files are read by the runner.
#pragma once

#include "cli/Steps.h"
#include "terminal/send/TxText.h"
#include "terminal/session/LineSettings.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace lintrel::cli {

struct CliOptions {
    bool Help = false;
    bool Version = false;
    bool List = false;
    std::string Port;
    terminal::LineSettings Line;
    std::string LineText = "9600"; // as given, for messages
    std::string LogPath;           // empty: no log
    bool Raw = false;
    bool Timestamps = false;
    std::uint64_t RotateBytes = 0; // 0: no rotation by size
    bool RotateDaily = false;
    bool Quiet = false; // no received bytes on standard output
    bool Hex = false;   // the console starts in hex view
    char Escape = 0x14; // Ctrl+T
    terminal::KeyOptions Keys;
    // In order, as script lines say them ("send", "AT"): the steps of the
    // command line, and "script" with a file whose steps go in its place.
    struct Item {
        std::string Verb;
        std::string Argument;
    };
    std::vector<Item> Steps;
    bool Scripted() const { return !Steps.empty(); }
};

std::variant<CliOptions, std::string> ParseCliOptions(const std::vector<std::string>& args);

// The steps in order, script files read by `readFile` (false: it could not be
// read, with the reason in its text); the first error says what and where.
using ReadFile = std::function<bool(const std::string& path, std::string& text)>;
std::variant<std::vector<Step>, std::string> ResolveSteps(const std::vector<CliOptions::Item>& items,
                                                          const ReadFile& readFile);

// "10M", "512k", "2G", "1000000": bytes; nullopt when it is none.
std::optional<std::uint64_t> ParseSize(std::string_view text);

extern const char* const kCliUsage;

} // namespace lintrel::cli
