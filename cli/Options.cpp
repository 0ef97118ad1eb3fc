// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/Options.h"

#include <charconv>
#include <map>
#include <set>

namespace lintrel::cli {

const char* const kCliUsage =
    "Usage: lintrel-cli PORT [options]\n"
    "       lintrel-cli --list\n"
    "\n"
    "Connects this terminal to a serial port: keys go to the device, what it sends comes here as it is.\n"
    "PORT is ttyUSB0, /dev/ttyUSB0, COM3, rfc2217://HOST:PORT or tcp://HOST:PORT.\n"
    "\n"
    "  --baud TEXT          the line: a rate alone (8N1) or \"115200 8N1\", \"9600 7E1 RTS/CTS\"; 9600 if "
    "not given\n"
    "  --log FILE           log what comes to FILE (appended to), as the window's Auto Save renders it\n"
    "  --raw                the log takes the bytes as they came\n"
    "  --timestamps         a time on each line, on the screen and in the log\n"
    "  --rotate-size SIZE   a new log file each time one reaches SIZE (10M, 512k, 2G)\n"
    "  --rotate-daily       a new log file each midnight\n"
    "  --quiet              show nothing received (a service that only logs)\n"
    "  --hex                start in hex view\n"
    "  --escape KEY         the command key, Ctrl+KEY (default t: Ctrl+T, then ? for the commands)\n"
    "  --enter cr|lf|crlf   what Enter sends (cr)\n"
    "  --backspace bs|del   what Backspace sends (bs: 08)\n"
    "\n"
    "Steps, run in order, then the program ends (status 0: every expect matched):\n"
    "  --send TEXT          send TEXT as it stands\n"
    "  --send-escapes TEXT  send TEXT with \\r \\n \\t \\0 \\\\ \\e \\xHH\n"
    "  --send-hex HEX       send bytes in hex (\"01 02 0x03\")\n"
    "  --ending E           what the sends after it end with: none, cr, lf, crlf (none)\n"
    "  --expect REGEX       wait until what came matches REGEX\n"
    "  --timeout TIME       how long the expects after it wait (10 s)\n"
    "  --sleep TIME         wait (2, 1.5, 250ms)\n"
    "  --break [MS]         send a break (250 ms)\n"
    "  --dtr on|off, --rts on|off\n"
    "  --set-baud TEXT      change the line\n"
    "  --send-file FILE     send a file as it is; --send-xmodem, --send-xmodem-1k, --send-ymodem FILE\n"
    "  --script FILE        the steps of FILE, one a line (send, expect, sleep, break, ...)\n"
    "\n"
    "Exit status: 0 done, 1 an expect timed out, 2 bad input, 3 a port error,\n"
    "4 a file transfer failed, 5 the log could not be written, 128+N ended by signal N.\n"
    "\n"
    "  --list               list the serial ports, with maker, product and serial number\n"
    "  --help, --version\n";

std::optional<std::uint64_t> ParseSize(std::string_view text) {
    std::uint64_t scale = 1;
    if (!text.empty()) {
        switch (text.back()) {
        case 'k':
        case 'K':
            scale = 1ull << 10;
            break;
        case 'M':
        case 'm':
            scale = 1ull << 20;
            break;
        case 'G':
        case 'g':
            scale = 1ull << 30;
            break;
        default:
            break;
        }
        if (scale != 1) {
            text.remove_suffix(1);
        }
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value == 0 ||
        value > UINT64_MAX / scale) {
        return std::nullopt;
    }
    return value * scale;
}

std::variant<CliOptions, std::string> ParseCliOptions(const std::vector<std::string>& args) {
    CliOptions o;
    // Options that are steps: the script verb each stands for.
    static const std::map<std::string, std::string, std::less<>> steps = {
        {"send", "send"},         {"send-escapes", "send-escapes"},
        {"send-hex", "send-hex"}, {"ending", "ending"},
        {"expect", "expect"},     {"timeout", "timeout"},
        {"sleep", "sleep"},       {"dtr", "dtr"},
        {"rts", "rts"},           {"set-baud", "baud"},
        {"script", "script"},
    };
    static const std::map<std::string, std::string, std::less<>> files = {
        {"send-file", "--plain"},
        {"send-xmodem", "--xmodem"},
        {"send-xmodem-1k", "--xmodem-1k"},
        {"send-ymodem", "--ymodem"},
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg.size() >= 2 && arg[0] == '-' && arg[1] != '-') {
            return "Unknown option '" + arg + "' (options begin with --)";
        }
        if (arg.size() < 2 || arg.compare(0, 2, "--") != 0) {
            if (!o.Port.empty()) {
                return "One port at a time: '" + o.Port + "' and '" + arg + "'";
            }
            o.Port = arg;
            continue;
        }
        std::string name = arg.substr(2);
        std::optional<std::string> inlineValue;
        if (const auto equals = name.find('='); equals != std::string::npos) {
            inlineValue = name.substr(equals + 1);
            name.resize(equals);
        }
        const auto value = [&](std::string& out) -> bool {
            if (inlineValue) {
                out = *inlineValue;
                return true;
            }
            if (i + 1 >= args.size()) {
                return false;
            }
            out = args[++i];
            return true;
        };
        const auto missing = [&] { return "Option '" + name + "' needs a value"; };
        std::string v;
        if (name == "help") {
            o.Help = true;
        } else if (name == "version") {
            o.Version = true;
        } else if (name == "list") {
            o.List = true;
        } else if (name == "raw") {
            o.Raw = true;
        } else if (name == "timestamps") {
            o.Timestamps = true;
        } else if (name == "rotate-daily") {
            o.RotateDaily = true;
        } else if (name == "quiet") {
            o.Quiet = true;
        } else if (name == "hex") {
            o.Hex = true;
        } else if (name == "break") {
            // Its length is optional: a number next is taken as it.
            if (inlineValue) {
                v = *inlineValue;
            } else if (i + 1 < args.size() && !args[i + 1].empty() &&
                       args[i + 1].find_first_not_of("0123456789") == std::string::npos) {
                v = args[++i];
            }
            o.Steps.push_back({"break", v});
        } else if (static const std::set<std::string, std::less<>> valued = {"baud", "log", "rotate-size",
                                                                             "escape", "enter", "backspace"};
                   !valued.contains(name) && !steps.contains(name) && !files.contains(name)) {
            return "Unknown option '" + name + "'";
        } else if (!value(v)) {
            return missing();
        } else if (name == "baud") {
            auto line = terminal::ParseLineSettings(v);
            if (const auto* wrong = std::get_if<std::string>(&line)) {
                return "--baud: " + *wrong;
            }
            o.Line = std::get<terminal::LineSettings>(line);
            o.LineText = v;
        } else if (name == "log") {
            o.LogPath = v;
        } else if (name == "rotate-size") {
            const auto size = ParseSize(v);
            if (!size) {
                return "'--rotate-size' takes a size (10M, 512k, 2G), not '" + v + "'";
            }
            o.RotateBytes = *size;
        } else if (name == "escape") {
            const char c = v.size() == 1 ? static_cast<char>(v[0] | 0x20) : 0;
            if (c < 'a' || c > 'z') {
                return "'--escape' takes a letter (t for Ctrl+T), not '" + v + "'";
            }
            o.Escape = static_cast<char>(c - 'a' + 1);
        } else if (name == "enter") {
            const auto ending = terminal::EndingFromName(v);
            if (!ending || *ending == terminal::LineEnding::None) {
                return "'--enter' takes cr, lf or crlf, not '" + v + "'";
            }
            o.Keys.Enter = *ending;
        } else if (name == "backspace") {
            if (v != "bs" && v != "del") {
                return "'--backspace' takes bs or del, not '" + v + "'";
            }
            o.Keys.BackspaceIsDelete = v == "del";
        } else if (const auto step = steps.find(name); step != steps.end()) {
            o.Steps.push_back({step->second, v});
        } else if (const auto file = files.find(name); file != files.end()) {
            o.Steps.push_back({"send-file", file->second + " " + v});
        }
    }
    if ((o.RotateBytes != 0 || o.RotateDaily) && o.LogPath.empty()) {
        return std::string("Rotation needs a log (--log FILE)");
    }
    if (!o.Help && !o.Version && !o.List && o.Port.empty()) {
        return std::string("No port given (lintrel-cli --list shows them)");
    }
    return o;
}

std::variant<std::vector<Step>, std::string> ResolveSteps(const std::vector<CliOptions::Item>& items,
                                                          const ReadFile& readFile) {
    std::vector<Step> steps;
    StepContext context;
    for (const CliOptions::Item& item : items) {
        if (item.Verb == "script") {
            std::string text;
            if (!readFile(item.Argument, text)) {
                return "Cannot read the script " + item.Argument + ": " + text;
            }
            auto more = ParseScript(text, item.Argument, context);
            if (const auto* wrong = std::get_if<std::string>(&more)) {
                return *wrong;
            }
            for (Step& s : std::get<std::vector<Step>>(more)) {
                steps.push_back(std::move(s));
            }
            continue;
        }
        auto step = ParseStep(item.Verb, item.Argument, context);
        if (const auto* wrong = std::get_if<std::string>(&step)) {
            return "--" + (item.Verb == "baud" ? std::string("set-baud") : item.Verb) + ": " + *wrong;
        }
        if (auto& made = std::get<std::optional<Step>>(step)) {
            steps.push_back(std::move(*made));
        }
    }
    return steps;
}

} // namespace lintrel::cli
