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

bool GetSpeed(int fd, std::uint32_t& baud) {
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) {
        return false;
    }
    baud = static_cast<std::uint32_t>(::cfgetospeed(&tio));
    return true;
}

} // namespace lintrel::serial::posix
