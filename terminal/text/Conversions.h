// SPDX-License-Identifier: GPL-3.0-or-later
// Integer text, error-box titles and message endings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lintrel::terminal {

// Leading spaces, one optional sign, then decimal digits within the signed
// 32-bit range, or up to eight hex digits after "$", "x", "X", "0x" or "0X";
// nothing may follow. The 32 bits as they stand; none when the text is not such a number.
std::optional<std::uint32_t> ParseInteger(std::string_view text);

// The value of a hex digit, either case; -1 for any other character.
int HexDigit(char c);

// "'<text>' is not a valid integer value"
std::string NotAnIntegerMessage(std::string_view text);

// The error box's title: the program file's name without its folder and
// without everything from its first ".", first character as it is, the rest in lower case.
std::string TitleFromProgramPath(std::string_view path);

// A period after a message whose last character sorts after ".".
std::string WithClosingPeriod(std::string message);

// A count with its thousands marked: 3,000,000.
std::string GroupedDigits(std::uint64_t n);

} // namespace lintrel::terminal
