// SPDX-License-Identifier: GPL-3.0-or-later
// The machine's serial ports, as the operating system lists them.
#pragma once

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace lintrel::terminal {

struct PortInfo {
    std::string Name;        // what the port box shows and opens
    std::string Description; // maker and product, where the system knows them
    // What the device is, whatever name it gets: a USB adapter's vendor,
    // product and serial number. Empty where the system cannot tell.
    std::string Identity = {};
};

// The identity of the port listed under `name` ("ttyUSB0" or "/dev/ttyUSB0");
// empty when it is not listed or has none.
std::string IdentityOf(const std::vector<PortInfo>& ports, std::string_view name);

class PortSource {
public:
    virtual ~PortSource() = default;
    // Throws PortListError when a port's entry cannot be read.
    virtual std::vector<PortInfo> Ports() = 0;
};

// A port's entry could not be read; the ports read before it come along, so
// the list still shows them.
class PortListError : public std::runtime_error {
public:
    PortListError(const std::string& message, std::vector<PortInfo> read)
        : std::runtime_error(message), Read(std::move(read)) {}
    std::vector<PortInfo> Read;
};

// The operating system's own enumeration.
std::shared_ptr<PortSource> SystemPortSource();

// Whether `name` (as the port box takes it) is itself a pseudo-terminal, not
// a link to one: the system gives its number to the next pty made, so a
// lost one never comes back under that name. Windows has none.
bool IsPseudoTerminal(const std::string& name);
// For a name that is a link to a pty: the link as it was made (empty for any
// other name). A link still as it was when its pty was lost points at a
// number the system has given, or will give, to another program's pty; a
// link made anew (the device started again) is the device again.
std::string PtyLinkIdentity(const std::string& name);

// A device's name as the system knows it, however it was typed: a local
// port's path with its links followed (Linux), or its COM name in capitals (Windows).
std::string SystemPortKey(const std::string& name);

// "ttyS2" before "ttyS10": digit runs compare as numbers.
bool NaturalLess(std::string_view a, std::string_view b);

// Linux: the serial ports under a sysfs root (normally "/sys"): ttys with a
// device behind them, without the 8250 placeholders that have no UART, in natural order.
std::vector<PortInfo> ScanSysfs(const std::filesystem::path& sysRoot);

} // namespace lintrel::terminal
