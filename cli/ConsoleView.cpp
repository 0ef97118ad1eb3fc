// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/ConsoleView.h"

namespace lintrel::cli {

std::string ConsoleView::NewLine() {
    if (atLineStart_) {
        return {};
    }
    atLineStart_ = true;
    column_ = 0;
    return "\r\n";
}

std::string ConsoleView::SetHex(bool on) {
    if (on == hex_) {
        return {};
    }
    hex_ = on;
    return NewLine();
}

std::string ConsoleView::SetTimes(bool on) {
    if (on == times_) {
        return {};
    }
    times_ = on;
    return NewLine();
}

std::string ConsoleView::Show(std::string_view bytes, std::string_view stamp) {
    if (!hex_ && !times_) {
        if (!bytes.empty()) {
            atLineStart_ = bytes.back() == '\n';
        }
        return std::string(bytes);
    }
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(hex_ ? bytes.size() * 3 + 32 : bytes.size() + 32);
    for (const char c : bytes) {
        if (atLineStart_ && times_) {
            out += stamp;
        }
        atLineStart_ = false;
        if (!hex_) {
            out += c;
            atLineStart_ = c == '\n';
            continue;
        }
        const auto b = static_cast<unsigned char>(c);
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
        // A line ends after a line feed, or when it is full.
        if (b == '\n' || ++column_ == kHexPerLine) {
            out += "\r\n";
            atLineStart_ = true;
            column_ = 0;
        } else {
            out += ' ';
        }
    }
    return out;
}

} // namespace lintrel::cli
