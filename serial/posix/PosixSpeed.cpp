// SPDX-License-Identifier: GPL-3.0-or-later
// Speeds on POSIX systems without termios2: the standard rates, and on macOS
// any rate through IOSSIOSPEED.
#include "Speed.h"

#include <sys/ioctl.h>
#include <termios.h>
#ifdef __APPLE__
#include <IOKit/serial/ioss.h>
#endif

namespace lintrel::serial::posix {

bool SetSpeed(int fd, std::uint32_t baud) {
#ifdef __APPLE__
    speed_t speed = baud;
    return ::ioctl(fd, IOSSIOSPEED, &speed) == 0;
#else
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) {
        return false;
    }
    // On the BSDs speed_t is the rate itself.
    if (::cfsetspeed(&tio, static_cast<speed_t>(baud)) != 0) {
        return false;
    }
    return ::tcsetattr(fd, TCSANOW, &tio) == 0;
#endif
}

bool SetModesAndSpeed(int fd, const TtyModes& modes, std::uint32_t baud) {
    termios before{};
    if (::tcgetattr(fd, &before) != 0) {
        return false;
    }
    termios tio = before;
    tio.c_iflag = modes.Input;
    tio.c_oflag = modes.Output;
    tio.c_cflag = modes.Control; // the speed lives in fields of its own here
    for (std::size_t i = 0; i < TtyModes::kChars && i < NCCS; ++i) {
        tio.c_cc[i] = modes.Chars[i];
    }
    tio.c_lflag = modes.Local;
#ifdef __APPLE__
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
        return false;
    }
    if (!SetSpeed(fd, baud)) {
        ::tcsetattr(fd, TCSANOW, &before); // neither, then
        return false;
    }
    return true;
#else
    if (::cfsetspeed(&tio, static_cast<speed_t>(baud)) != 0) {
        return false;
    }
    return ::tcsetattr(fd, TCSANOW, &tio) == 0;
#endif
}

bool GetSpeed(int fd, std::uint32_t& baud) {
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) {
        return false;
    }
    baud = static_cast<std::uint32_t>(::cfgetospeed(&tio));
    return true;
}

} // namespace lintrel::serial::posix
