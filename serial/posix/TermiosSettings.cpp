// SPDX-License-Identifier: GPL-3.0-or-later
#include "TermiosSettings.h"

namespace lintrel::serial::posix {

void MakeRaw(termios& tio) {
    tio.c_iflag &=
        ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXANY | IMAXBEL);
    tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tio.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN | ECHOE | ECHOK);
    tio.c_cflag |= CREAD | CLOCAL; // CLOCAL: a carrier drop must not hang the port up
    tio.c_cc[VMIN] = 1;            // with O_NONBLOCK: an empty read is EAGAIN, a read of 0 is a hang-up
    tio.c_cc[VTIME] = 0;
}

bool DcbToTermios(const Dcb& dcb, termios& tio) {
    tcflag_t size = 0;
    switch (dcb.ByteSize) {
    case 5:
        size = CS5;
        break;
    case 6:
        size = CS6;
        break;
    case 7:
        size = CS7;
        break;
    case 8:
        size = CS8;
        break;
    default:
        return false;
    }
    if (dcb.Parity > Dcb::kSpaceParity || dcb.StopBits > Dcb::kTwoStopBits) {
        return false;
    }
#ifndef CMSPAR
    if (dcb.Parity == Dcb::kMarkParity || dcb.Parity == Dcb::kSpaceParity) {
        return false; // the line cannot send a fixed parity bit
    }
#endif

    MakeRaw(tio);
    // No INPCK: the tty layer would turn a byte with a parity or framing
    // error into NUL. The byte arrives as it came and the error is counted
    // by the driver (TIOCGICOUNT), as a Windows port does it.
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | INPCK | IGNPAR | PARMRK);
    tcflag_t clear = CSIZE | PARENB | PARODD | CSTOPB;
#ifdef CRTSCTS
    clear |= CRTSCTS;
#endif
#ifdef CMSPAR
    clear |= CMSPAR;
#endif
    tio.c_cflag &= ~clear;
    tio.c_cflag |= size;

    switch (dcb.Parity) {
    case Dcb::kOddParity:
        tio.c_cflag |= PARENB | PARODD;
        break;
    case Dcb::kEvenParity:
        tio.c_cflag |= PARENB;
        break;
#ifdef CMSPAR
    case Dcb::kMarkParity:
        tio.c_cflag |= PARENB | PARODD | CMSPAR;
        break;
    case Dcb::kSpaceParity:
        tio.c_cflag |= PARENB | CMSPAR;
        break;
#endif
    default:
        break;
    }
    // 1.5 stop bits exist only with 5-bit bytes, where CSTOPB means exactly
    // that; with longer bytes the line sends 2, which a receiver of 1.5 takes.
    if (dcb.StopBits == Dcb::kOne5StopBits || dcb.StopBits == Dcb::kTwoStopBits) {
        tio.c_cflag |= CSTOPB;
    }
#ifdef CRTSCTS
    if (dcb.Has(Dcb::fOutxCtsFlow) || dcb.RtsControl() == Dcb::kRtsControlHandshake) {
        tio.c_cflag |= CRTSCTS;
    }
#endif
    if (dcb.Has(Dcb::fOutX)) {
        tio.c_iflag |= IXON;
    }
    if (dcb.Has(Dcb::fInX)) {
        tio.c_iflag |= IXOFF;
    }
    tio.c_cc[VSTART] = static_cast<cc_t>(dcb.XonChar);
    tio.c_cc[VSTOP] = static_cast<cc_t>(dcb.XoffChar);
    return true;
}

void TermiosToDcb(const termios& tio, Dcb& dcb) {
    switch (tio.c_cflag & CSIZE) {
    case CS5:
        dcb.ByteSize = 5;
        break;
    case CS6:
        dcb.ByteSize = 6;
        break;
    case CS7:
        dcb.ByteSize = 7;
        break;
    default:
        dcb.ByteSize = 8;
        break;
    }
    dcb.Parity = Dcb::kNoParity;
    if (tio.c_cflag & PARENB) {
        const bool odd = (tio.c_cflag & PARODD) != 0;
        dcb.Parity = odd ? Dcb::kOddParity : Dcb::kEvenParity;
#ifdef CMSPAR
        if (tio.c_cflag & CMSPAR) {
            dcb.Parity = odd ? Dcb::kMarkParity : Dcb::kSpaceParity;
        }
#endif
    }
    if (tio.c_cflag & CSTOPB) {
        dcb.StopBits = dcb.ByteSize == 5 ? Dcb::kOne5StopBits : Dcb::kTwoStopBits;
    } else {
        dcb.StopBits = Dcb::kOneStopBit;
    }
    const auto flag = [&dcb](bool on, std::uint32_t bit) {
        dcb.Flags = on ? (dcb.Flags | bit) : (dcb.Flags & ~bit);
    };
#ifdef CRTSCTS
    flag((tio.c_cflag & CRTSCTS) != 0, Dcb::fOutxCtsFlow);
#endif
    flag((tio.c_iflag & IXON) != 0, Dcb::fOutX);
    flag((tio.c_iflag & IXOFF) != 0, Dcb::fInX);
    dcb.XonChar = static_cast<char>(tio.c_cc[VSTART]);
    dcb.XoffChar = static_cast<char>(tio.c_cc[VSTOP]);
}

TtyModes ModesOf(const termios& tio) {
    TtyModes modes;
    modes.Input = tio.c_iflag;
    modes.Output = tio.c_oflag;
    modes.Control = tio.c_cflag;
    modes.Local = tio.c_lflag;
    static_assert(TtyModes::kChars <= NCCS);
    for (std::size_t i = 0; i < TtyModes::kChars; ++i) {
        modes.Chars[i] = tio.c_cc[i];
    }
    return modes;
}

ModemLines IdleModemLines(const Dcb& dcb) {
    ModemLines lines;
    lines.Dtr = dcb.DtrControl() != Dcb::kDtrControlDisable;
    // Handshake: the kernel drives RTS itself once CRTSCTS is on; raise it to start.
    // Toggle: low while idle, raised around each write.
    const auto rts = dcb.RtsControl();
    lines.Rts = rts == Dcb::kRtsControlEnable || rts == Dcb::kRtsControlHandshake;
    return lines;
}

} // namespace lintrel::serial::posix
