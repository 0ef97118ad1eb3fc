// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminal/text/Conversions.h"

#include <cctype>

namespace lintrel::terminal {

// Reads integers from text and shapes strings for error boxes. ParseInteger takes off spaces, sign
// and prefix, then goes down a hexadecimal path, which uses HexDigit, or a decimal one; text it
// cannot read gives an empty optional. The title and message functions stand apart and share no
// state with it.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

std::optional<std::uint32_t> ParseInteger(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ') {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    const std::string_view rest = text.substr(i);
    std::size_t hexStart = std::string_view::npos;
    // "0x" needs its own test: it begins with a digit, so the one-character prefixes would miss
    // it.
    if (rest.starts_with("0x") || rest.starts_with("0X")) {
        hexStart = 2;
    } else if (!rest.empty() && (rest[0] == '$' || rest[0] == 'x' || rest[0] == 'X')) {
        hexStart = 1;
    }
    if (hexStart != std::string_view::npos) {
        const std::string_view digits = rest.substr(hexStart);
        // Eight digits fill 32 bits, and a ninth would shift the top ones out. Leading zeros count
        // as digits too.
        if (digits.empty() || digits.size() > 8) {
            return std::nullopt;
        }
        std::uint32_t value = 0;
        for (const char c : digits) {
            const int d = HexDigit(c);
            if (d < 0) {
                return std::nullopt;
            }
            value = (value << 4) | static_cast<std::uint32_t>(d);
        }
        // Unsigned subtraction wraps, giving the two's complement: "-$1" becomes 0xFFFFFFFF.
        return negative ? 0u - value : value;
    }
    if (rest.empty()) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    for (const char c : rest) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
        // The limit is one above the largest positive value, so that "-2147483648" gets through.
        // Testing after each digit also keeps the 64-bit value from overflowing on long input.
        if (value > 2147483648LL) {
            return std::nullopt;
        }
    }
    if (negative) {
        value = -value;
    }
    if (value > 2147483647LL) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(value));
}

std::string NotAnIntegerMessage(std::string_view text) {
    return "'" + std::string(text) + "' is not a valid integer value";
}

std::string TitleFromProgramPath(std::string_view path) {
    const std::size_t slash = path.find_last_of("/\\");
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // Without a period, find gives npos and the whole name stays.
    name = name.substr(0, name.find('.'));
    std::string title(name);
    for (std::size_t i = 1; i < title.size(); ++i) {
        title[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(title[i])));
    }
    return title;
}

std::string WithClosingPeriod(std::string message) {
    // Compared as unsigned, so bytes from 0x80 up, as in UTF-8 text, also get a period. A message
    // ending in "!" or ")" does not, as both sort before it.
    if (!message.empty() && static_cast<unsigned char>(message.back()) > static_cast<unsigned char>('.')) {
        message += '.';
    }
    return message;
}

std::string GroupedDigits(std::uint64_t n) {
    std::string digits = std::to_string(n);
    for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) {
        digits.insert(static_cast<std::size_t>(i), ",");
    }
    return digits;
}

} // namespace lintrel::terminal
