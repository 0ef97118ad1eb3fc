// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminal/send/Commands.h"

#include "terminal/text/Conversions.h"

namespace lintrel::terminal {

namespace {

// Turns saved commands into the bytes they send, and into a text file and back. CommandsToFile
// writes one block per command, escaping the label and text so that each stays on its line.
// CommandsFromFile gathers the keys of a block into one command, which an empty line or the end of
// the file closes. It stops at the first fault and returns only the message, so no partial list
// gets out.
constexpr std::string_view kHeader = "lintrel-commands 1";

// A raw line feed in a value would end its line early, and a carriage return at its end would be
// stripped on reading as part of a Windows line ending.
std::string Escape(std::string_view value) {
    std::string out;
    for (const char c : value) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string Unescape(std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A lone backslash at the very end has nothing to escape and stays as it is.
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        const char c = value[++i];
        // Any other character stands for itself, which also covers the doubled backslash. Pairs
        // are taken from the left, so two backslashes and an n give a backslash and an n, not a
        // line feed.
        out += c == 'r' ? '\r' : c == 'n' ? '\n' : c == 't' ? '\t' : c;
    }
    return out;
}

std::string TooMany() {
    return "more than the " + std::to_string(kMostCommands) + " commands a file may hold";
}

} // namespace

std::variant<std::string, TxError> CommandBytes(const SavedCommand& command) {
    // A text that does not encode passes its TxError through, with no ending added.
    auto bytes = EncodeTx(command.Text, command.Form);
    if (auto* text = std::get_if<std::string>(&bytes)) {
        *text += EndingBytes(command.Ending);
    }
    return bytes;
}

std::string CommandsToFile(const std::vector<SavedCommand>& commands) {
    std::string out(kHeader);
    out += "\n\n";
    for (const SavedCommand& c : commands) {
        out += "label=" + Escape(c.Label) + "\n";
        out += "form=" + std::string(FormName(c.Form)) + "\n";
        out += "ending=" + std::string(EndingName(c.Ending)) + "\n";
        out += "repeat=" + std::to_string(c.RepeatMs) + "\n";
        if (!c.Port.empty()) {
            // Only where set, so a file without ports is as earlier versions wrote it.
            out += "port=" + Escape(c.Port) + "\n";
        }
        out += "text=" + Escape(c.Text) + "\n\n";
    }
    return out;
}

std::variant<std::vector<SavedCommand>, std::string> CommandsFromFile(std::string_view file) {
    if (file.size() > kMostCommandsFileBytes) {
        return "larger than " + std::to_string(kMostCommandsFileBytes >> 20) +
               " MB, the most a commands file may be";
    }
    std::vector<SavedCommand> commands;
    SavedCommand current;
    bool open = false; // a block has started
    std::size_t lineNumber = 0;
    const auto fail = [&](const std::string& what) {
        return "line " + std::to_string(lineNumber) + ": " + what;
    };
    std::size_t pos = 0;
    bool first = true;
    while (pos <= file.size()) {
        std::size_t end = file.find('\n', pos);
        if (end == std::string_view::npos) {
            end = file.size();
        }
        std::string_view line = file.substr(pos, end - pos);
        pos = end + 1;
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1); // written on Windows
        }
        if (first) {
            if (line != kHeader) {
                return fail("not a commands file (it starts \"" + std::string(line.substr(0, 40)) +
                            "\", not \"" + std::string(kHeader) + "\")");
            }
            first = false;
            continue;
        }
        if (line.empty()) {
            if (open) {
                commands.push_back(current);
                current = {};
                open = false;
            }
            continue;
        }
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) {
            return fail("\"key=value\" expected");
        }
        const std::string_view key = line.substr(0, eq);
        const std::string_view value = line.substr(eq + 1);
        if (!open && commands.size() == kMostCommands) {
            return fail(TooMany()); // where the one too many begins
        }
        open = true;
        if (key == "label") {
            current.Label = Unescape(value);
        } else if (key == "port") {
            current.Port = Unescape(value);
        } else if (key == "text") {
            current.Text = Unescape(value);
        } else if (key == "form") {
            const auto form = FormFromName(value);
            if (!form) {
                return fail("form must be text, escapes or hex");
            }
            current.Form = *form;
        } else if (key == "ending") {
            const auto ending = EndingFromName(value);
            if (!ending) {
                return fail("ending must be none, cr, lf or crlf");
            }
            current.Ending = *ending;
        } else if (key == "repeat") {
            const auto ms = ParseInteger(value);
            if (!ms || *ms > 86'400'000u || (*ms != 0 && *ms < kMinRepeatMs)) {
                return fail("repeat must be 0 or from 10 to 86400000 milliseconds");
            }
            current.RepeatMs = *ms;
        } // keys of a later version are passed over
        if (pos > file.size()) {
            break;
        }
    }
    if (first) {
        return std::string("the file is empty");
    }
    if (open) {
        commands.push_back(current);
    }
    return commands;
}

} // namespace lintrel::terminal
