// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminal/window/PortOptions.h"

#include "terminal/session/PortClaims.h"

#include <algorithm>

namespace lintrel::terminal {

std::vector<PortOption> PortOptions(const std::vector<std::string>& arguments) {
    std::vector<PortOption> given;
    bool portSeen = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        if (a == "--") {
            break;
        }
        const auto value = [&](const std::string& name) -> std::optional<std::string> {
            const std::string option = "--" + name;
            if (a == option) {
                return i + 1 < arguments.size() ? std::optional(arguments[++i]) : std::nullopt;
            }
            if (a.starts_with(option + "=")) {
                return a.substr(option.size() + 1);
            }
            return std::nullopt;
        };
        const auto last = [&]() -> PortOption& {
            if (given.empty()) {
                given.emplace_back();
            }
            return given.back();
        };
        if (const auto port = value("port")) {
            // A --baud or --log before the first --port belongs to that port.
            if (!portSeen && !given.empty()) {
                given.back().Port = *port;
            } else {
                given.push_back(PortOption{*port, {}, {}});
            }
            portSeen = true;
        } else if (const auto baud = value("baud")) {
            last().Baud = *baud;
        } else if (const auto log = value("log")) {
            last().Log = *log;
        }
    }
    return given;
}

std::vector<int> PlacePorts(const std::vector<PortOption>& given, const std::vector<std::string>& tabs) {
    std::vector<int> place(given.size(), -1);
    std::vector<bool> taken(tabs.size(), false);
    // A tab that shows the port already keeps it.
    for (std::size_t i = 0; i < given.size(); ++i) {
        if (given[i].Port.empty()) {
            continue;
        }
        for (std::size_t t = 0; t < tabs.size(); ++t) {
            if (!taken[t] && PortKey(tabs[t]) == PortKey(given[i].Port)) {
                place[i] = static_cast<int>(t);
                taken[t] = true;
                break;
            }
        }
    }
    // The rest: the tabs left whose port no option names (the first tab
    // first, as one --port always did), then new ones.
    const auto named = [&](const std::string& tab) {
        return std::any_of(given.begin(), given.end(), [&](const PortOption& o) {
            return !o.Port.empty() && PortKey(o.Port) == PortKey(tab);
        });
    };
    std::size_t next = 0;
    for (std::size_t i = 0; i < given.size(); ++i) {
        if (place[i] >= 0) {
            continue;
        }
        while (next < tabs.size() && (taken[next] || named(tabs[next]))) {
            ++next;
        }
        if (next < tabs.size()) {
            place[i] = static_cast<int>(next);
            taken[next] = true;
        }
    }
    return place;
}

} // namespace lintrel::terminal
