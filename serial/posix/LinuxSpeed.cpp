// SPDX-License-Identifier: GPL-3.0-or-later
// termios2 lets a Linux tty run at any rate; its header clashes with
// <termios.h>, so it lives alone in this file.
#include "Speed.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace lintrel::serial::posix {

namespace {

// The rates with a speed code of their own. Tools that read the port's
// termios (stty, other terminals) understand only these codes, so a rate
// that has one is set with it and BOTHER is kept for the rest.
struct StandardRate {
    std::uint32_t Rate;
    tcflag_t Code;
};
constexpr StandardRate kStandardRates[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

tcflag_t SpeedCode(std::uint32_t baud) {
    for (const StandardRate& s : kStandardRates) {
        if (s.Rate == baud) {
            return s.Code;
        }
    }
    return BOTHER;
}

void PutSpeed(struct termios2& tio, std::uint32_t baud) {
    const tcflag_t code = SpeedCode(baud);
    tio.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
    tio.c_cflag |= code | (code << IBSHIFT);
    tio.c_ispeed = baud;
    tio.c_ospeed = baud;
}

} // namespace

bool SetSpeed(int fd, std::uint32_t baud) {
    struct termios2 tio {};
    if (::ioctl(fd, TCGETS2, &tio) != 0) {
        return false;
    }
    PutSpeed(tio, baud);
    return ::ioctl(fd, TCSETS2, &tio) == 0;
}

bool SetModesAndSpeed(int fd, const TtyModes& modes, std::uint32_t baud) {
    struct termios2 tio {};
    if (::ioctl(fd, TCGETS2, &tio) != 0) {
        return false;
    }
    static_assert(TtyModes::kChars <= sizeof tio.c_cc);
    tio.c_iflag = modes.Input;
    tio.c_oflag = modes.Output;
    tio.c_cflag = modes.Control;
    tio.c_lflag = modes.Local;
    for (std::size_t i = 0; i < TtyModes::kChars; ++i) {
        tio.c_cc[i] = modes.Chars[i];
    }
    PutSpeed(tio, baud);
    return ::ioctl(fd, TCSETS2, &tio) == 0;
}

bool GetSpeed(int fd, std::uint32_t& baud) {
    struct termios2 tio {};
    if (::ioctl(fd, TCGETS2, &tio) != 0) {
        return false;
    }
    baud = tio.c_ospeed;
    return true;
}

} // namespace lintrel::serial::posix
