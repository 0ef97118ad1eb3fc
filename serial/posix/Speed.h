// The line speed of a tty, any rate the driver takes where the OS allows it.
#pragma once

#include <cstdint>

namespace lintrel::serial::posix {

// Sets the rate with its own speed code where it has one, so that every
// tool reading the port's termios sees it.
bool SetSpeed(int fd, std::uint32_t baud);
bool GetSpeed(int fd, std::uint32_t& baud);

} // namespace lintrel::serial::posix
