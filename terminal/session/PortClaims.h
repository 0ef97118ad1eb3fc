// SPDX-License-Identifier: GPL-3.0-or-later
// Which terminal of a window holds which port: two terminals reading one
// port would each get some of its bytes, so the second is refused.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace lintrel::terminal {

// One port under every name it is reached by ("ttyUSB0", "/dev/ttyUSB0", a
// link to it; "com3" and "\\.\COM3"; a network port's scheme and host in any case).
std::string PortKey(const std::string& name);

// The name a tab shows: a device without "/dev/" ("ttyUSB0", "pts/3"), a
// link's or file's own name elsewhere ("usb-Board_1234-if00", "port1"), a
// network port whole.
std::string ShortPortName(const std::string& name);
// Whether `named` (as a user wrote it, say in a saved command) is the port
// open under `open`: the same device, or its short name.
bool NamesPort(const std::string& named, const std::string& open);

class PortClaims {
public:
    // Who holds a port, named when a refusal is said (a tab's name changes as it goes).
    using Holder = std::function<std::string()>;

    // Takes `name` for `owner`: the holder's name when another owner has it.
    std::optional<std::string> Claim(const std::string& name, const void* owner, Holder holder);
    // Gives back whatever `owner` holds.
    void Release(const void* owner);
    bool Held(const std::string& name) const { return held_.contains(PortKey(name)); }

private:
    struct Claimed {
        const void* Owner;
        Holder Name;
    };
    std::map<std::string, Claimed> held_;
};

} // namespace lintrel::terminal
