// SPDX-License-Identifier: GPL-3.0-or-later
// Numbers as a device prints them, and the plot's CSV as a table of its series.
#pragma once

#include <charconv>
#include <string>

namespace lintrel::test {

inline std::string Number(double v) {
    char text[64];
    return std::string(text, std::to_chars(text, text + sizeof text, v).ptr);
}

// The CSV without its first two columns (sample number and time).
inline std::string SeriesColumns(const std::string& csv) {
    std::string out;
    std::size_t at = 0;
    while (at < csv.size()) {
        const std::size_t end = csv.find("\r\n", at);
        const std::string row = csv.substr(at, end - at);
        out += row.substr(row.find(',', row.find(',') + 1) + 1) + "\r\n";
        at = end + 2;
    }
    return out;
}

} // namespace lintrel::test
