// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminal/ports/PortList.h"

#include <algorithm>
#include <cctype>
#include <fstream>

namespace lintrel::terminal {

// Lists the ttys under a sysfs tree that have a device behind them and finds an entry's identity
// again by name. ScanSysfs walks class/tty, has DescribeUsb fill in each entry it keeps, and sorts
// the result with NaturalLess. No state is kept between calls. File system errors are taken as
// error codes or empty strings, so they leave the list shorter or an entry barer instead of
// throwing.
bool NaturalLess(std::string_view a, std::string_view b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const bool da = std::isdigit(static_cast<unsigned char>(a[i])) != 0;
        const bool db = std::isdigit(static_cast<unsigned char>(b[j])) != 0;
        if (da && db) {
            std::size_t ei = i, ej = j;
            while (ei < a.size() && std::isdigit(static_cast<unsigned char>(a[ei]))) {
                ++ei;
            }
            while (ej < b.size() && std::isdigit(static_cast<unsigned char>(b[ej]))) {
                ++ej;
            }
            std::string_view na = a.substr(i, ei - i), nb = b.substr(j, ej - j);
            // Leading zeros do not count: "007" becomes "7". A run of zeros finds no other digit
            // (npos), so the min caps the cut at the whole run and leaves it empty, below any
            // other number.
            na.remove_prefix(std::min(na.find_first_not_of('0'), na.size()));
            nb.remove_prefix(std::min(nb.find_first_not_of('0'), nb.size()));
            // Without leading zeros the longer run is the larger number, so runs of any length
            // compare without being converted and cannot overflow.
            if (na.size() != nb.size()) {
                return na.size() < nb.size();
            }
            if (na != nb) {
                return na < nb;
            }
            i = ei;
            j = ej;
        } else {
            if (a[i] != b[j]) {
                return a[i] < b[j];
            }
            ++i;
            ++j;
        }
    }
    // One name has run out: the one with less left goes first, "ttyS" before "ttyS0". "ttyS01" and
    // "ttyS1" both end here with nothing left, so neither is less.
    return a.size() - i < b.size() - j;
}

namespace {

std::string ReadLine(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) {
        line.pop_back();
    }
    return line;
}

// Maker, product and identity of the USB device a tty hangs off, if it does.
void DescribeUsb(const std::filesystem::path& device, PortInfo& port) {
    std::error_code ec;
    // Resolves the links first, so that parent_path climbs the real device tree and not the path
    // through class/tty.
    std::filesystem::path dir = std::filesystem::canonical(device, ec);
    // The nearest directory with an idVendor wins, so a tty gets its own adapter and not a hub
    // further up.
    for (int depth = 0; !ec && depth < 8 && dir.has_relative_path(); ++depth, dir = dir.parent_path()) {
        if (std::filesystem::exists(dir / "idVendor", ec)) {
            const std::string ids = ReadLine(dir / "idVendor") + ":" + ReadLine(dir / "idProduct");
            std::string text = ReadLine(dir / "manufacturer");
            const std::string product = ReadLine(dir / "product");
            if (!product.empty()) {
                text += (text.empty() ? "" : " ") + product;
            }
            const std::string serial = ReadLine(dir / "serial");
            if (!serial.empty()) {
                text += (text.empty() ? "" : ", ") + std::string("serial ") + serial;
            }
            port.Description = text.empty() ? "USB " + ids : text;
            // Without a serial number, two adapters of the same model get the same identity.
            port.Identity = "USB " + ids + (serial.empty() ? "" : " serial " + serial);
            return;
        }
    }
}

} // namespace

std::vector<PortInfo> ScanSysfs(const std::filesystem::path& sysRoot) {
    std::vector<PortInfo> ports;
    std::error_code ec;
    // Iterated with error codes: a directory that fails half-way ends the list, not the program.
    for (std::filesystem::directory_iterator it(sysRoot / "class" / "tty", ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::filesystem::path tty = it->path();
        // Kept apart from `ec`, which the loop tests: a failed probe of one entry must not end the
        // scan.
        std::error_code missing;
        if (!std::filesystem::exists(tty / "device", missing)) {
            continue; // virtual consoles, ptys
        }
        // An 8250 slot the kernel registered without a UART behind it.
        if (std::filesystem::exists(tty / "type", missing) && ReadLine(tty / "type") == "0") {
            continue;
        }
        PortInfo port{tty.filename().string(), "", ""};
        DescribeUsb(tty / "device", port);
        ports.push_back(std::move(port));
    }
    std::sort(ports.begin(), ports.end(),
              [](const PortInfo& a, const PortInfo& b) { return NaturalLess(a.Name, b.Name); });
    return ports;
}

std::string IdentityOf(const std::vector<PortInfo>& ports, std::string_view name) {
    for (const PortInfo& port : ports) {
        if (name == port.Name || (name.starts_with("/dev/") && name.substr(5) == port.Name)) {
            return port.Identity;
        }
    }
    return "";
}

} // namespace lintrel::terminal
