// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/win32/DcbConvert.h"

#include <cstddef>
#include <cstring>
#include <gtest/gtest.h>

namespace lintrel::test {
namespace {

using namespace serial;

// Converts a filled port record to the system's DCB and back, and checks that nothing is lost or
// moved. ToNative lays the record over a base DCB, whose other fields must survive, and FromNative
// must return an equal record. A second conversion looks at the raw flag word instead of the named
// fields.
TEST(Dcb, TheRecordTravelsFieldByFieldToTheSystemsDcbAndBack) {
    Dcb dcb;
    dcb.BaudRate = 115200;
    // The DTR and RTS controls are numbers wider than one bit, so they are shifted into place; the
    // others are single bits.
    dcb.Flags = Dcb::fBinary | Dcb::fParity | Dcb::fOutxCtsFlow |
                (Dcb::kDtrControlHandshake << Dcb::fDtrControlShift) | Dcb::fInX | Dcb::fNull |
                (Dcb::kRtsControlToggle << Dcb::fRtsControlShift);
    dcb.XonLim = 500;
    dcb.XoffLim = 400;
    dcb.ByteSize = 7;
    dcb.Parity = Dcb::kMarkParity;
    dcb.StopBits = Dcb::kOne5StopBits;
    dcb.XonChar = 0x11;
    dcb.XoffChar = 0x13;
    dcb.ErrorChar = '?';
    dcb.EofChar = 26;
    dcb.EvtChar = '\n';
    DCB base{};
    base.wReserved1 = 7; // what the record does not carry stays
    const DCB native = win32::ToNative(dcb, base);
    // The base has zero here, so ToNative must fill in the size itself.
    EXPECT_EQ(native.DCBlength, sizeof(DCB));
    EXPECT_EQ(native.BaudRate, 115200u);
    EXPECT_EQ(native.fBinary, 1u);
    EXPECT_EQ(native.fParity, 1u);
    EXPECT_EQ(native.fOutxCtsFlow, 1u);
    // A flag left out of the record must arrive as zero.
    EXPECT_EQ(native.fOutxDsrFlow, 0u);
    EXPECT_EQ(native.fDtrControl, static_cast<DWORD>(DTR_CONTROL_HANDSHAKE));
    EXPECT_EQ(native.fInX, 1u);
    EXPECT_EQ(native.fOutX, 0u);
    EXPECT_EQ(native.fNull, 1u);
    EXPECT_EQ(native.fRtsControl, static_cast<DWORD>(RTS_CONTROL_TOGGLE));
    EXPECT_EQ(native.ByteSize, 7);
    EXPECT_EQ(native.Parity, MARKPARITY);
    EXPECT_EQ(native.StopBits, ONE5STOPBITS);
    EXPECT_EQ(native.wReserved1, 7);
    // Also covers the limits and special characters, which are not looked at singly above.
    EXPECT_EQ(win32::FromNative(native), dcb);

    // The window's own line gives the flag word 0x11 as the system lays it out.
    Dcb window;
    // fBinary is bit 0 and the DTR value 1 starts at bit 4: 0x01 + 0x10 = 0x11.
    window.Flags = Dcb::fBinary | (Dcb::kDtrControlEnable << Dcb::fDtrControlShift);
    DCB windowNative = win32::ToNative(window, DCB{});
    DWORD word = 0;
    // Bit-fields have no address to take, so the word is found by its place right after BaudRate
    // and copied out.
    std::memcpy(&word, reinterpret_cast<const char*>(&windowNative) + offsetof(DCB, BaudRate) + sizeof(DWORD),
                sizeof word);
    EXPECT_EQ(word, 0x11u);
}

} // namespace
} // namespace lintrel::test
