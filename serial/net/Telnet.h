// SPDX-License-Identifier: GPL-3.0-or-later
// Telnet with the Com Port Control Option (RFC 854, RFC 2217), as a client
// speaks it: pure functions and a decoder over the bytes from the server.
#pragma once

#include "../DeviceTypes.h"

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

namespace lintrel::serial::rfc2217 {

inline constexpr std::uint8_t IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;
inline constexpr std::uint8_t kBinary = 0, kEcho = 1, kSuppressGoAhead = 3, kComPort = 44;

// Com Port Control Option subcommands from the client; the server's carry 100 more.
enum Command : std::uint8_t {
    Signature = 0,
    SetBaudRate = 1,
    SetDataSize = 2,
    SetParity = 3,
    SetStopSize = 4,
    SetControl = 5,
    NotifyLineState = 6,
    NotifyModemState = 7,
    FlowControlSuspend = 8,
    FlowControlResume = 9,
    SetLineStateMask = 10,
    SetModemStateMask = 11,
    PurgeData = 12,
};
inline constexpr std::uint8_t kServer = 100;

// SET-CONTROL values.
inline constexpr std::uint8_t kNoFlowControl = 1, kXonXoffFlowControl = 2, kHardwareFlowControl = 3;
inline constexpr std::uint8_t kBreakOn = 5, kBreakOff = 6;
inline constexpr std::uint8_t kDtrOn = 8, kDtrOff = 9, kRtsOn = 11, kRtsOff = 12;

// Line data with every IAC doubled.
std::string Escape(std::string_view data);
// What the client says first: binary both ways, and the Com Port Option.
std::string Greeting();
// IAC SB COM-PORT-OPTION command value IAC SE, the value escaped.
std::string Subnegotiation(std::uint8_t command, std::string_view value);
// The line settings as the server wants them: baud rate, data size, parity,
// stop size, flow control, and DTR and RTS where the record drives them.
std::string LineCommands(const Dcb& dcb);
// Which notifications the client wants: line errors and every modem line.
std::string NotificationMasks();
// PURGE-DATA for the device layer's purge flags; empty when nothing is to be cleared.
std::string PurgeCommand(std::uint32_t flags);
// SIGNATURE without a text: asks the server what it calls itself.
std::string SignatureRequest();
// What the client calls itself when a server asks (SIGNATURE).
inline constexpr std::string_view kSignature = "Lintrel 1.2";

// What a stretch of the server's bytes said.
struct Received {
    std::string Data;              // the line's bytes, unescaped
    std::string Reply;             // telnet answers owed to the server
    std::uint32_t Errors = 0;      // line errors reported (kCe* flags)
    std::uint32_t Events = 0;      // line events (kEvErr, kEvRlsd, kEvRing)
    bool ModemReported = false;    // the modem lines were reported ...
    std::uint32_t ModemStatus = 0; // ... and are these (kMs* bits)
    int FlowChanges = 0;           // suspend or resume seen
    bool Suspended = false;        // the last of them
    bool ComPortRefused = false;   // the server will not take line settings (WONT or DONT COM-PORT)
    bool ComPortAnswered = false;  // the server spoke of the Com Port Option: it speaks Telnet
    std::string ServerSignature;   // what the server calls itself, when it said
};

// Decodes the server's bytes, however they are split across reads.
class Decoder {
public:
    // False on bytes that break the protocol; Error() says how. Nothing
    // after them is decoded: the connection is not to be trusted any more.
    bool Feed(const std::uint8_t* bytes, std::size_t length, Received& out);
    const std::string& Error() const { return error_; }

private:
    enum class State { Data, Iac, Option, Sub, SubIac };
    bool Fail(std::string error);
    void Negotiate(std::uint8_t verb, std::uint8_t option, Received& out);
    bool Subcommand(Received& out);
    bool InSignature() const;     // the sub-negotiation under way is the server's SIGNATURE
    std::size_t SubLimit() const; // how long the sub-negotiation under way may grow
    bool TooLong();

    State state_ = State::Data;
    std::uint8_t verb_ = 0;
    std::string sub_;
    std::set<std::uint16_t> answered_; // verb and option pairs answered once, so answers never loop
    std::string error_;
};

} // namespace lintrel::serial::rfc2217
