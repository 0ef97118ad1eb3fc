// SPDX-License-Identifier: GPL-3.0-or-later
// What a script does, step by step: from the command line (--send, --expect
// ...) or from a file, one step a line. Pure: parsing only; the runner does
// the steps.
#pragma once

#include "terminal/send/Sender.h"
#include "terminal/send/TxText.h"
#include "terminal/session/LineSettings.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace lintrel::cli {

using Ms = std::chrono::milliseconds;

struct SendStep {
    std::string Bytes; // the line ending in force included
};
struct ExpectStep {
    std::string Pattern; // as written, for messages
    std::regex Regex;
    Ms Timeout{};
};
struct SleepStep {
    Ms Time{};
};
struct BreakStep {
    std::uint32_t Ms = 250;
};
struct LineStep {
    bool Dtr = true; // else RTS
    bool Raised = true;
};
struct BaudStep {
    terminal::LineSettings Settings;
};
struct LogStep {
    std::string Path; // empty: the log ends
    bool Raw = false;
};
struct SendFileStep {
    std::string Path;
    terminal::Sender::Way Way = terminal::Sender::Way::Plain;
    Ms Timeout{}; // for the whole transfer
};

using Step =
    std::variant<SendStep, ExpectStep, SleepStep, BreakStep, LineStep, BaudStep, LogStep, SendFileStep>;

// What steps carry from one to the next while they are read: the line
// ending sends get, and the time an expect (or a file) may take.
struct StepContext {
    terminal::LineEnding Ending = terminal::LineEnding::None;
    Ms Timeout{10'000};
};

// One step: the verb ("send", "expect" ... as a script line names it) and
// its argument. Settings steps ("ending", "timeout") change `context` and give
// no step. An error says what was wrong, in words for the user.
std::variant<std::optional<Step>, std::string> ParseStep(std::string_view verb, std::string_view argument,
                                                         StepContext& context);

// A script file's text: one step a line, "#" starts a comment line, blank
// lines are passed over; an argument in double quotes keeps its spaces.
// Errors name the line: "boot.txt line 3: ...".
std::variant<std::vector<Step>, std::string> ParseScript(std::string_view text, std::string_view fileName,
                                                         StepContext& context);

// "2", "1.5", "1.5s", "250ms": a time; nullopt when it is none.
std::optional<Ms> ParseDuration(std::string_view text);

// The verbs a script knows, for messages and help.
extern const char* const kStepVerbs;

} // namespace lintrel::cli
