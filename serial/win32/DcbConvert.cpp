// SPDX-License-Identifier: GPL-3.0-or-later
#include "DcbConvert.h"

namespace lintrel::serial::win32 {

// Converts line settings between the device layer's Dcb, which packs its flags into one word, and
// the system's DCB, which gives each flag its own bit-field. Both directions go field by field, so
// a setting added to one must be added to the other. ToNative overwrites its own copy of the
// caller's record, so what it does not assign, such as reserved fields, keeps the caller's value.
DCB ToNative(const Dcb& d, DCB n) {
    n.DCBlength = sizeof(DCB);
    n.BaudRate = d.BaudRate;
    n.fBinary = d.Has(Dcb::fBinary);
    n.fParity = d.Has(Dcb::fParity);
    n.fOutxCtsFlow = d.Has(Dcb::fOutxCtsFlow);
    n.fOutxDsrFlow = d.Has(Dcb::fOutxDsrFlow);
    // DTR control is a two-bit mode, not an on/off flag, so its number is kept and masked to 0..3.
    n.fDtrControl = d.DtrControl() & 3u;
    n.fDsrSensitivity = d.Has(Dcb::fDsrSensitivity);
    n.fTXContinueOnXoff = d.Has(Dcb::fTXContinueOnXoff);
    n.fOutX = d.Has(Dcb::fOutX);
    n.fInX = d.Has(Dcb::fInX);
    n.fErrorChar = d.Has(Dcb::fErrorChar);
    n.fNull = d.Has(Dcb::fNull);
    n.fRtsControl = d.RtsControl() & 3u;
    n.fAbortOnError = d.Has(Dcb::fAbortOnError);
    n.XonLim = d.XonLim;
    n.XoffLim = d.XoffLim;
    n.ByteSize = d.ByteSize;
    n.Parity = d.Parity;
    n.StopBits = d.StopBits;
    n.XonChar = d.XonChar;
    n.XoffChar = d.XoffChar;
    n.ErrorChar = d.ErrorChar;
    n.EofChar = d.EofChar;
    n.EvtChar = d.EvtChar;
    return n;
}

Dcb FromNative(const DCB& n) {
    Dcb d;
    d.BaudRate = n.BaudRate;
    const auto bit = [](unsigned on, std::uint32_t flag) { return on ? flag : 0u; };
    // One-bit flags become their masks, while the DTR and RTS modes are shifted in whole: an
    // fRtsControl of 2 gives 2 << fRtsControlShift.
    d.Flags = bit(n.fBinary, Dcb::fBinary) | bit(n.fParity, Dcb::fParity) |
              bit(n.fOutxCtsFlow, Dcb::fOutxCtsFlow) | bit(n.fOutxDsrFlow, Dcb::fOutxDsrFlow) |
              (static_cast<std::uint32_t>(n.fDtrControl) << Dcb::fDtrControlShift) |
              bit(n.fDsrSensitivity, Dcb::fDsrSensitivity) |
              bit(n.fTXContinueOnXoff, Dcb::fTXContinueOnXoff) | bit(n.fOutX, Dcb::fOutX) |
              bit(n.fInX, Dcb::fInX) | bit(n.fErrorChar, Dcb::fErrorChar) | bit(n.fNull, Dcb::fNull) |
              (static_cast<std::uint32_t>(n.fRtsControl) << Dcb::fRtsControlShift) |
              bit(n.fAbortOnError, Dcb::fAbortOnError);
    d.XonLim = n.XonLim;
    d.XoffLim = n.XoffLim;
    d.ByteSize = n.ByteSize;
    d.Parity = n.Parity;
    d.StopBits = n.StopBits;
    d.XonChar = n.XonChar;
    d.XoffChar = n.XoffChar;
    d.ErrorChar = n.ErrorChar;
    d.EofChar = n.EofChar;
    d.EvtChar = n.EvtChar;
    return d;
}

} // namespace lintrel::serial::win32
