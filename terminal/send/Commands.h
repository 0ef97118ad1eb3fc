// SPDX-License-Identifier: GPL-3.0-or-later
// Saved commands: a label, a text in one of the transmit box's forms, its
// line ending and an optional repeat period; and the plain file they are
// kept and exchanged in.
#pragma once

#include "terminal/send/TxText.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace lintrel::terminal {

struct SavedCommand {
    std::string Label;
    std::string Text; // 8-bit mapping
    TxForm Form = TxForm::Text;
    LineEnding Ending = LineEnding::None;
    std::uint32_t RepeatMs = 0; // 0: once per click; else at least kMinRepeatMs
    std::string Port; // the port it goes to, named as the port box names it; empty: the tab it is sent from
    bool operator==(const SavedCommand&) const = default;
};

inline constexpr std::uint32_t kMinRepeatMs = 10;
// Each command is a button of its own: a file, or a panel, holds at most this
// many, and a file is at most this long, so that an import stays quick.
inline constexpr std::size_t kMostCommands = 2000;
inline constexpr std::size_t kMostCommandsFileBytes = 4 << 20;

// The bytes the command sends, or what is wrong with its text.
std::variant<std::string, TxError> CommandBytes(const SavedCommand& command);

// The file: a first line "lintrel-commands 1", then one block per command of
// "key=value" lines ("label", "form", "ending", "repeat", "port" where the
// command names one, "text") ended by an empty line. Values escape backslash, CR, LF and tab as \\ \r \n \t.
std::string CommandsToFile(const std::vector<SavedCommand>& commands);
// The commands, or what is wrong with the file (and on which line): too long
// a file, or more than kMostCommands, is refused whole.
std::variant<std::vector<SavedCommand>, std::string> CommandsFromFile(std::string_view file);

} // namespace lintrel::terminal
