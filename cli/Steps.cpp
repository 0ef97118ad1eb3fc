// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/Steps.h"

#include <charconv>
#include <cmath>

namespace lintrel::cli {

using terminal::EncodeTx;
using terminal::TxForm;

const char* const kStepVerbs = "send, send-escapes, send-hex, ending, expect, timeout, sleep, break, dtr, "
                               "rts, baud, log, log-raw, send-file";

namespace {

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
        s.remove_suffix(1);
    }
    return s;
}

std::optional<bool> OnOff(std::string_view s) {
    if (s == "on" || s == "1" || s == "high") {
        return true;
    }
    if (s == "off" || s == "0" || s == "low") {
        return false;
    }
    return std::nullopt;
}

std::variant<std::optional<Step>, std::string> Send(std::string_view text, TxForm form,
                                                    const StepContext& context) {
    auto bytes = EncodeTx(text, form, true); // arguments and files are UTF-8: sent as they are
    if (const auto* wrong = std::get_if<terminal::TxError>(&bytes)) {
        return terminal::DescribeTxError(*wrong);
    }
    std::string out = std::get<std::string>(std::move(bytes));
    out += terminal::EndingBytes(context.Ending);
    return std::optional<Step>(SendStep{std::move(out)});
}

} // namespace

std::optional<Ms> ParseDuration(std::string_view text) {
    double scale = 1000;
    if (text.size() > 2 && text.substr(text.size() - 2) == "ms") {
        scale = 1;
        text.remove_suffix(2);
    } else if (text.size() > 1 && text.back() == 's') {
        text.remove_suffix(1);
    }
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || !std::isfinite(value) ||
        value < 0 || value * scale > 1e12) {
        return std::nullopt;
    }
    return Ms(static_cast<std::int64_t>(std::llround(value * scale)));
}

std::variant<std::optional<Step>, std::string> ParseStep(std::string_view verb, std::string_view argument,
                                                         StepContext& context) {
    const auto needs = [&]() -> std::string {
        return argument.empty() ? "'" + std::string(verb) + "' needs an argument" : std::string();
    };
    if (verb == "send") {
        return Send(argument, TxForm::Text, context);
    }
    if (verb == "send-escapes") {
        return Send(argument, TxForm::Escapes, context);
    }
    if (verb == "send-hex") {
        if (auto wrong = needs(); !wrong.empty()) {
            return wrong;
        }
        return Send(argument, TxForm::Hex, context);
    }
    if (verb == "ending") {
        const auto ending = terminal::EndingFromName(argument);
        if (!ending) {
            return "Unknown line ending '" + std::string(argument) + "' (none, cr, lf or crlf)";
        }
        context.Ending = *ending;
        return std::optional<Step>();
    }
    if (verb == "expect") {
        if (auto wrong = needs(); !wrong.empty()) {
            return wrong;
        }
        try {
            ExpectStep step{
                std::string(argument),
                std::regex(argument.begin(), argument.end(), std::regex::ECMAScript | std::regex::multiline),
                context.Timeout};
            return std::optional<Step>(std::move(step));
        } catch (const std::regex_error& e) {
            return "Bad regular expression '" + std::string(argument) + "': " + e.what();
        }
    }
    if (verb == "timeout" || verb == "sleep") {
        const auto time = ParseDuration(argument);
        if (!time) {
            return "'" + std::string(verb) + "' takes a time in seconds (2, 1.5, 250ms), not '" +
                   std::string(argument) + "'";
        }
        if (verb == "sleep") {
            return std::optional<Step>(SleepStep{*time});
        }
        context.Timeout = *time;
        return std::optional<Step>();
    }
    if (verb == "break") {
        BreakStep step;
        if (!argument.empty()) {
            const auto time = ParseDuration(argument.find_first_not_of("0123456789") == std::string_view::npos
                                                ? std::string(argument) + "ms"
                                                : std::string(argument));
            if (!time || time->count() < 1 || time->count() > 60'000) {
                return "'break' takes its length in milliseconds (1 to 60000), not '" +
                       std::string(argument) + "'";
            }
            step.Ms = static_cast<std::uint32_t>(time->count());
        }
        return std::optional<Step>(step);
    }
    if (verb == "dtr" || verb == "rts") {
        const auto raised = OnOff(argument);
        if (!raised) {
            return "'" + std::string(verb) + "' takes on or off, not '" + std::string(argument) + "'";
        }
        return std::optional<Step>(LineStep{verb == "dtr", *raised});
    }
    if (verb == "baud") {
        auto settings = terminal::ParseLineSettings(argument);
        if (const auto* wrong = std::get_if<std::string>(&settings)) {
            return *wrong;
        }
        return std::optional<Step>(BaudStep{std::get<terminal::LineSettings>(settings)});
    }
    if (verb == "log" || verb == "log-raw") {
        if (auto wrong = needs(); !wrong.empty()) {
            return wrong;
        }
        const bool off = argument == "off";
        return std::optional<Step>(LogStep{off ? std::string() : std::string(argument), verb == "log-raw"});
    }
    if (verb == "send-file") {
        SendFileStep step{{}, terminal::Sender::Way::Plain, context.Timeout};
        std::string_view rest = argument;
        if (rest.substr(0, 2) == "--") {
            const auto space = rest.find(' ');
            const std::string_view protocol =
                rest.substr(2, space == std::string_view::npos ? rest.npos : space - 2);
            rest = space == std::string_view::npos ? std::string_view() : Trim(rest.substr(space));
            if (protocol == "plain") {
                step.Way = terminal::Sender::Way::Plain;
            } else if (protocol == "xmodem") {
                step.Way = terminal::Sender::Way::Xmodem;
            } else if (protocol == "xmodem-1k") {
                step.Way = terminal::Sender::Way::Xmodem1K;
            } else if (protocol == "ymodem") {
                step.Way = terminal::Sender::Way::Ymodem;
            } else {
                return "Unknown way to send a file '--" + std::string(protocol) +
                       "' (--plain, --xmodem, --xmodem-1k or --ymodem)";
            }
        }
        if (rest.size() >= 2 && rest.front() == '"' && rest.back() == '"') {
            rest = rest.substr(1, rest.size() - 2);
        }
        if (rest.empty()) {
            return std::string("'send-file' needs a file");
        }
        step.Path = std::string(rest);
        return std::optional<Step>(std::move(step));
    }
    return "Unknown step '" + std::string(verb) + "' (" + kStepVerbs + ")";
}

std::variant<std::vector<Step>, std::string> ParseScript(std::string_view text, std::string_view fileName,
                                                         StepContext& context) {
    std::vector<Step> steps;
    std::size_t number = 0;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = Trim(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        ++number;
        if (line.empty() || line.front() == '#') {
            continue;
        }
        const auto space = line.find_first_of(" \t");
        const std::string_view verb = line.substr(0, space);
        std::string_view argument =
            space == std::string_view::npos ? std::string_view() : Trim(line.substr(space));
        if (!argument.empty() && argument.front() == '"' && verb != "send-file") {
            if (argument.size() < 2 || argument.back() != '"') {
                return std::string(fileName) + " line " + std::to_string(number) +
                       ": the argument in quotes has no closing quote";
            }
            argument = argument.substr(1, argument.size() - 2);
        }
        auto step = ParseStep(verb, argument, context);
        if (const auto* wrong = std::get_if<std::string>(&step)) {
            return std::string(fileName) + " line " + std::to_string(number) + ": " + *wrong;
        }
        if (auto& made = std::get<std::optional<Step>>(step)) {
            steps.push_back(std::move(*made));
        }
    }
    return steps;
}

} // namespace lintrel::cli
