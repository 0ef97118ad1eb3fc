// The machine's serial ports, as the operating system lists them.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace lintrel::terminal {

struct PortInfo {
    std::string Name;        // what the port box shows and opens
    std::string Description; // maker and product, where the system knows them
};

class PortSource {
public:
    virtual ~PortSource() = default;
    virtual std::vector<PortInfo> Ports() = 0;
};

// The operating system's own enumeration.
std::shared_ptr<PortSource> SystemPortSource();

// "ttyS2" before "ttyS10": digit runs compare as numbers.
bool NaturalLess(std::string_view a, std::string_view b);

// Linux: the serial ports under a sysfs root (normally "/sys"): ttys with a
// device behind them, without the 8250 placeholders that have no UART, in natural order.
std::vector<PortInfo> ScanSysfs(const std::filesystem::path& sysRoot);

} // namespace lintrel::terminal
