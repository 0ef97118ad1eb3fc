// SPDX-License-Identifier: GPL-3.0-or-later
// Line settings records to and from termios: pure functions, no descriptor.
#pragma once

#include "../DeviceTypes.h"
#include "Speed.h"

#include <termios.h>

namespace lintrel::serial::posix {

// Raw mode: bytes pass untouched (no echo, no line editing, no translation),
// the line is local (CLOCAL) and reads follow VMIN 1, VTIME 0. Framing,
// flow control and speed stay as they are.
void MakeRaw(termios& tio);

// Raw mode with the record's framing and flow control; the speed is set apart.
// False, with `tio` untouched, when the record asks for something the line
// cannot be (a byte size out of 5..8, an unknown parity or stop-bit code).
bool DcbToTermios(const Dcb& dcb, termios& tio);

// The fields termios expresses; the others keep what `dcb` held (the parity
// check among them: errors are counted, never checked in the tty layer).
void TermiosToDcb(const termios& tio, Dcb& dcb);

// What of `tio` the line layer sets, for SetModesAndSpeed.
TtyModes ModesOf(const termios& tio);

// The modem lines a record asks for: whether DTR and RTS are raised when idle.
struct ModemLines {
    bool Dtr = false;
    bool Rts = false;
};
ModemLines IdleModemLines(const Dcb& dcb);

} // namespace lintrel::serial::posix
