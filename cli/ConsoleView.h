// SPDX-License-Identifier: GPL-3.0-or-later
// What the console shows of received bytes: as they are (escape sequences
// pass to the terminal), or in hex, with a time at the start of each line
// if asked. Pure: bytes in, bytes for standard output out.
#pragma once

#include <string>
#include <string_view>

namespace lintrel::cli {

class ConsoleView {
public:
    static constexpr int kHexPerLine = 16;

    // `stamp` is put at the start of each line while times are on (the time
    // the chunk's first byte was read, as "HH:MM:SS.mmm ").
    std::string Show(std::string_view bytes, std::string_view stamp);

    // Switching starts a new line where one is under way, so what follows
    // is not read as part of it.
    std::string SetHex(bool on);
    std::string SetTimes(bool on);
    // Ends the line under way, if one is: before a line of the program's own.
    std::string EndLine() { return NewLine(); }
    bool Hex() const { return hex_; }
    bool Times() const { return times_; }

private:
    std::string NewLine();

    bool hex_ = false;
    bool times_ = false;
    bool atLineStart_ = true;
    int column_ = 0; // hex pairs on the line
};

} // namespace lintrel::cli
