// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminal/session/PortClaims.h"

#include "terminal/ports/PortList.h"

#include <algorithm>
#include <cctype>

namespace lintrel::terminal {

std::string PortKey(const std::string& name) {
    if (name.find("://") != std::string::npos) {
        std::string key = name;
        std::transform(key.begin(), key.end(), key.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return key;
    }
    return SystemPortKey(name);
}

std::string ShortPortName(const std::string& name) {
    if (name.find("://") != std::string::npos) {
        return name;
    }
    std::string rest = name.starts_with("/dev/") ? name.substr(5) : name;
    if (name.starts_with("/dev/") && !rest.starts_with("serial/")) {
        return rest;
    }
    const auto slash = rest.find_last_of('/');
    return slash == std::string::npos ? rest : rest.substr(slash + 1);
}

bool NamesPort(const std::string& named, const std::string& open) {
    return !named.empty() && (PortKey(named) == PortKey(open) || named == ShortPortName(open));
}

std::optional<std::string> PortClaims::Claim(const std::string& name, const void* owner, Holder holder) {
    const std::string key = PortKey(name);
    if (const auto it = held_.find(key); it != held_.end() && it->second.Owner != owner) {
        return it->second.Name ? it->second.Name() : std::string("another tab");
    }
    Release(owner); // one port per terminal
    held_[key] = Claimed{owner, std::move(holder)};
    return std::nullopt;
}

void PortClaims::Release(const void* owner) {
    std::erase_if(held_, [owner](const auto& entry) { return entry.second.Owner == owner; });
}

} // namespace lintrel::terminal
