// Line settings records to and from termios: pure functions, no descriptor.
#pragma once

#include "../DeviceTypes.h"

#include <termios.h>

namespace lintrel::serial::posix {

// Raw mode with the record's framing and flow control; the speed is set apart.
// False when the record asks for something the line cannot be (a byte size out of 5..8).
bool DcbToTermios(const Dcb& dcb, termios& tio);

// The fields termios expresses; the others keep what `dcb` held.
void TermiosToDcb(const termios& tio, Dcb& dcb);

// The modem lines a record asks for: whether DTR and RTS are raised when idle.
struct ModemLines {
    bool Dtr = false;
    bool Rts = false;
};
ModemLines IdleModemLines(const Dcb& dcb);

} // namespace lintrel::serial::posix
