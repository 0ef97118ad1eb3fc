// The line speed of a tty, any rate the driver takes where the OS allows it.
#pragma once

#include <cstdint>

namespace lintrel::serial::posix {

bool SetSpeed(int fd, std::uint32_t baud);
bool GetSpeed(int fd, std::uint32_t& baud);

} // namespace lintrel::serial::posix
