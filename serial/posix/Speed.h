// SPDX-License-Identifier: GPL-3.0-or-later
// The line speed of a tty, any rate the driver takes where the OS allows it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lintrel::serial::posix {

// A tty's modes as termios holds them, without the speed. Kept apart from
// <termios.h> because Linux sets any rate through a header that clashes with it.
struct TtyModes {
    std::uint32_t Input = 0;
    std::uint32_t Output = 0;
    std::uint32_t Control = 0; // the speed bits in it are ignored
    std::uint32_t Local = 0;
    static constexpr std::size_t kChars = 17; // VINTR .. VEOL2: the ones every tty has
    std::uint8_t Chars[kChars] = {};
};

// Sets the rate with its own speed code where it has one, so that every
// tool reading the port's termios sees it.
bool SetSpeed(int fd, std::uint32_t baud);
bool GetSpeed(int fd, std::uint32_t& baud);

// The modes and the rate in one call, so that a rate the driver refuses
// leaves the modes as they were too.
bool SetModesAndSpeed(int fd, const TtyModes& modes, std::uint32_t baud);

} // namespace lintrel::serial::posix
