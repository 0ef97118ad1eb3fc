// SPDX-License-Identifier: GPL-3.0-or-later
// Received text of the kind that costs a log the most besides its bytes:
// coloured log lines with UTF-8 characters, a broken UTF-8 byte, a control
// byte, a tab, and plain lines among them.
#pragma once

#include <cstddef>
#include <string>

namespace lintrel::bench {

inline std::string MixedText(std::size_t size) {
    const char* const colours[] = {"\x1b[0;32mI (", "\x1b[0;33mW (", "\x1b[0;31mE (", "\x1b[1;38;5;208mD (",
                                   "\x1b[38;2;40;160;220mV ("};
    std::string text;
    for (std::size_t i = 0; text.size() < size; ++i) {
        const std::string n = std::to_string(i);
        switch (i % 7) {
        case 5:
            text += "plain line " + n + "\tno colour, temp 21." + std::to_string(i % 10) + " \u00b0C\r\n";
            break;
        case 6:
            text += "\x1b[2mraw " + n + ": \xff\x01 bytes\x1b[0m, 12 \u00b5s, 3 \u20ac\r\n";
            break;
        default:
            text += colours[i % 5] + n + ") wifi: station connected, rssi -" + std::to_string(i % 90) +
                    " \x1b[1mdBm\x1b[22m, 23.5 \u00b0C, channel 6\x1b[0m\r\n";
        }
    }
    text.resize(size);
    return text;
}

} // namespace lintrel::bench
