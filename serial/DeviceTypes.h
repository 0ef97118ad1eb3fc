// SPDX-License-Identifier: GPL-3.0-or-later
// Records and constants of the serial device layer. The values are the ones
// Windows uses, so the native backend passes them through unchanged and the
// POSIX backend translates them.
#pragma once

#include <cstdint>

namespace lintrel::serial {

// Error codes reported by the device layer (LastError()).
inline constexpr std::uint32_t kErrorSuccess = 0;
inline constexpr std::uint32_t kErrorFileNotFound = 2;
inline constexpr std::uint32_t kErrorAccessDenied = 5;
inline constexpr std::uint32_t kErrorInvalidHandle = 6; // the handle went away under the caller: end quietly
inline constexpr std::uint32_t kErrorNotEnoughMemory = 8;
inline constexpr std::uint32_t kErrorInvalidData = 13; // a peer broke its protocol
inline constexpr std::uint32_t kErrorGenFailure = 31;
inline constexpr std::uint32_t kErrorSharingViolation = 32;
inline constexpr std::uint32_t kErrorNotSupported = 50;
inline constexpr std::uint32_t kErrorInvalidParameter = 87;
inline constexpr std::uint32_t kErrorInvalidName = 123;
inline constexpr std::uint32_t kErrorOperationAborted = 995;
inline constexpr std::uint32_t kErrorIoIncomplete = 996; // the operation is still running
inline constexpr std::uint32_t kErrorIoPending = 997;
inline constexpr std::uint32_t kErrorDeviceNotConnected = 1167;

// Purge flags.
inline constexpr std::uint32_t kPurgeTxAbort = 0x0001;
inline constexpr std::uint32_t kPurgeRxAbort = 0x0002;
inline constexpr std::uint32_t kPurgeTxClear = 0x0004;
inline constexpr std::uint32_t kPurgeRxClear = 0x0008;
inline constexpr std::uint32_t kPurgeAll = kPurgeTxAbort | kPurgeRxAbort | kPurgeTxClear | kPurgeRxClear;

// Line events.
inline constexpr std::uint32_t kEvRlsd = 0x0020;
inline constexpr std::uint32_t kEvBreak = 0x0040; // a break alone raises no error event on Windows
inline constexpr std::uint32_t kEvErr = 0x0080;
inline constexpr std::uint32_t kEvRing = 0x0100;
inline constexpr std::uint32_t kEvLineEvents = kEvRlsd | kEvBreak | kEvErr | kEvRing;

// Line error flags.
inline constexpr std::uint32_t kCeRxOver = 0x01;
inline constexpr std::uint32_t kCeOverrun = 0x02;
inline constexpr std::uint32_t kCeRxParity = 0x04;
inline constexpr std::uint32_t kCeFrame = 0x08;
inline constexpr std::uint32_t kCeBreak = 0x10;

// Modem input lines, as the modem status reports them.
inline constexpr std::uint32_t kMsCtsOn = 0x10;
inline constexpr std::uint32_t kMsDsrOn = 0x20;
inline constexpr std::uint32_t kMsRingOn = 0x40;
inline constexpr std::uint32_t kMsRlsdOn = 0x80;

// Output lines set directly (escape functions).
inline constexpr std::uint32_t kSetRts = 3;
inline constexpr std::uint32_t kClrRts = 4;
inline constexpr std::uint32_t kSetDtr = 5;
inline constexpr std::uint32_t kClrDtr = 6;
// The transmit line held in break (space) until cleared.
inline constexpr std::uint32_t kSetBreak = 8;
inline constexpr std::uint32_t kClrBreak = 9;

// Device control block: the line settings record.
struct Dcb {
    // Bits of Flags.
    static constexpr std::uint32_t fBinary = 1u << 0;
    static constexpr std::uint32_t fParity = 1u << 1;
    static constexpr std::uint32_t fOutxCtsFlow = 1u << 2;
    static constexpr std::uint32_t fOutxDsrFlow = 1u << 3;
    static constexpr unsigned fDtrControlShift = 4; // two bits
    static constexpr std::uint32_t fDsrSensitivity = 1u << 6;
    static constexpr std::uint32_t fTXContinueOnXoff = 1u << 7;
    static constexpr std::uint32_t fOutX = 1u << 8;
    static constexpr std::uint32_t fInX = 1u << 9;
    static constexpr std::uint32_t fErrorChar = 1u << 10;
    static constexpr std::uint32_t fNull = 1u << 11;
    static constexpr unsigned fRtsControlShift = 12; // two bits
    static constexpr std::uint32_t fAbortOnError = 1u << 14;

    static constexpr std::uint32_t kDtrControlDisable = 0, kDtrControlEnable = 1, kDtrControlHandshake = 2;
    static constexpr std::uint32_t kRtsControlDisable = 0, kRtsControlEnable = 1, kRtsControlHandshake = 2,
                                   kRtsControlToggle = 3;
    static constexpr std::uint8_t kNoParity = 0, kOddParity = 1, kEvenParity = 2, kMarkParity = 3,
                                  kSpaceParity = 4;
    static constexpr std::uint8_t kOneStopBit = 0, kOne5StopBits = 1, kTwoStopBits = 2;

    std::uint32_t BaudRate = 9600;
    std::uint32_t Flags = fBinary;
    std::uint16_t XonLim = 0;
    std::uint16_t XoffLim = 0;
    std::uint8_t ByteSize = 8;
    std::uint8_t Parity = kNoParity;
    std::uint8_t StopBits = kOneStopBit;
    char XonChar = 0x11;
    char XoffChar = 0x13;
    char ErrorChar = 0;
    char EofChar = 0;
    char EvtChar = 0;

    std::uint32_t DtrControl() const { return (Flags >> fDtrControlShift) & 3u; }
    std::uint32_t RtsControl() const { return (Flags >> fRtsControlShift) & 3u; }
    bool Has(std::uint32_t bit) const { return (Flags & bit) != 0; }

    bool operator==(const Dcb&) const = default;
};

// Time-outs of reads and writes, in milliseconds.
struct CommTimeouts {
    static constexpr std::uint32_t kMaxDword = 0xFFFFFFFFu;

    std::uint32_t ReadIntervalTimeout = 0;
    std::uint32_t ReadTotalTimeoutMultiplier = 0;
    std::uint32_t ReadTotalTimeoutConstant = 0;
    std::uint32_t WriteTotalTimeoutMultiplier = 0;
    std::uint32_t WriteTotalTimeoutConstant = 0;
    // Beyond the system's record: a read with bytes in hand also finishes
    // this long after its first byte (0: no limit), so a slow steady stream
    // that never falls quiet is still shown promptly.
    std::uint32_t ReadLatencyLimit = 0;

    bool operator==(const CommTimeouts&) const = default;
};

} // namespace lintrel::serial
