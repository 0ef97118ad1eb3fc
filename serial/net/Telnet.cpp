// SPDX-License-Identifier: GPL-3.0-or-later
#include "Telnet.h"

namespace lintrel::serial::rfc2217 {

namespace {
// A longer sub-negotiation is no Com Port Option message ...
constexpr std::size_t kMaxSub = 64;
// ... but for the server's SIGNATURE, whose text its owner writes, and which
// no rule bounds: the option, the command and this much text.
constexpr std::size_t kMaxSignature = 2 + 1024;

std::string Bytes(std::initializer_list<std::uint8_t> bytes) {
    return std::string(bytes.begin(), bytes.end());
}
} // namespace

std::string Escape(std::string_view data) {
    std::string out;
    out.reserve(data.size() + 16);
    for (const char c : data) {
        out += c;
        if (static_cast<std::uint8_t>(c) == IAC) {
            out += c;
        }
    }
    return out;
}

std::string Greeting() {
    return Bytes({IAC, WILL, kBinary, IAC, DO, kBinary, IAC, WILL, kComPort});
}

std::string Subnegotiation(std::uint8_t command, std::string_view value) {
    return Bytes({IAC, SB, kComPort, command}) + Escape(value) + Bytes({IAC, SE});
}

std::string LineCommands(const Dcb& dcb) {
    const std::uint32_t baud = dcb.BaudRate;
    std::string out = Subnegotiation(
        SetBaudRate, Bytes({static_cast<std::uint8_t>(baud >> 24), static_cast<std::uint8_t>(baud >> 16),
                            static_cast<std::uint8_t>(baud >> 8), static_cast<std::uint8_t>(baud)}));
    out += Subnegotiation(SetDataSize, Bytes({dcb.ByteSize}));
    out += Subnegotiation(SetParity, Bytes({static_cast<std::uint8_t>(dcb.Parity + 1)})); // NONE is 1
    const std::uint8_t stop = dcb.StopBits == Dcb::kOne5StopBits  ? 3
                              : dcb.StopBits == Dcb::kTwoStopBits ? 2
                                                                  : 1;
    out += Subnegotiation(SetStopSize, Bytes({stop}));
    const bool hardware = dcb.Has(Dcb::fOutxCtsFlow) || dcb.RtsControl() == Dcb::kRtsControlHandshake;
    const std::uint8_t flow = hardware              ? kHardwareFlowControl
                              : dcb.Has(Dcb::fOutX) ? kXonXoffFlowControl
                                                    : kNoFlowControl;
    out += Subnegotiation(SetControl, Bytes({flow}));
    if (dcb.DtrControl() != Dcb::kDtrControlHandshake) {
        out += Subnegotiation(SetControl,
                              Bytes({dcb.DtrControl() == Dcb::kDtrControlDisable ? kDtrOff : kDtrOn}));
    }
    if (!hardware) {
        out += Subnegotiation(SetControl,
                              Bytes({dcb.RtsControl() == Dcb::kRtsControlEnable ? kRtsOn : kRtsOff}));
    }
    return out;
}

std::string NotificationMasks() {
    // Overrun, parity, framing and break; every modem line and every change.
    return Subnegotiation(SetLineStateMask, Bytes({0x1E})) + Subnegotiation(SetModemStateMask, Bytes({0xFF}));
}

std::string PurgeCommand(std::uint32_t flags) {
    const bool rx = (flags & kPurgeRxClear) != 0;
    const bool tx = (flags & kPurgeTxClear) != 0;
    if (!rx && !tx) {
        return {};
    }
    return Subnegotiation(PurgeData, Bytes({static_cast<std::uint8_t>(rx && tx ? 3 : rx ? 1 : 2)}));
}

std::string SignatureRequest() {
    return Subnegotiation(Signature, {});
}

bool Decoder::Fail(std::string error) {
    error_ = std::move(error);
    return false;
}

void Decoder::Negotiate(std::uint8_t verb, std::uint8_t option, Received& out) {
    // We do binary and the Com Port Option, and let the server suppress
    // go-aheads; everything else is refused. Each question is answered once.
    out.ComPortAnswered = out.ComPortAnswered || option == kComPort;
    std::uint8_t answer = 0;
    if (verb == DO) {
        answer = option == kBinary || option == kComPort || option == kSuppressGoAhead ? WILL : WONT;
    } else if (verb == WILL) {
        answer = option == kBinary || option == kSuppressGoAhead ? DO : DONT;
    } else {
        // WONT and DONT need no answer; of the options we asked for, only
        // COM-PORT matters: without it the line settings go nowhere.
        out.ComPortRefused = out.ComPortRefused || option == kComPort;
        return;
    }
    if (!answered_.insert(static_cast<std::uint16_t>(verb << 8 | option)).second) {
        return;
    }
    // The greeting already said WILL and DO BINARY and WILL COM-PORT.
    const bool said =
        (answer == WILL && (option == kBinary || option == kComPort)) || (answer == DO && option == kBinary);
    if (!said) {
        out.Reply += Bytes({IAC, answer, option});
    }
}

bool Decoder::InSignature() const {
    return sub_.size() >= 2 && static_cast<std::uint8_t>(sub_[0]) == kComPort &&
           static_cast<std::uint8_t>(sub_[1]) == kServer + Signature;
}

std::size_t Decoder::SubLimit() const {
    return InSignature() ? kMaxSignature : kMaxSub;
}

bool Decoder::TooLong() {
    return InSignature()
               ? Fail("a server signature longer than " + std::to_string(kMaxSignature - 2) + " bytes")
               : Fail("a sub-negotiation longer than " + std::to_string(kMaxSub) + " bytes");
}

bool Decoder::Subcommand(Received& out) {
    if (sub_.empty() || static_cast<std::uint8_t>(sub_[0]) != kComPort) {
        return true; // another option's sub-negotiation: nothing for us
    }
    if (sub_.size() < 2) {
        return Fail("a Com Port Option message without a command");
    }
    out.ComPortAnswered = true;
    const auto command = static_cast<std::uint8_t>(sub_[1]);
    const std::string value = sub_.substr(2);
    const auto one = [&](const char* what) {
        return value.size() == 1
                   ? true
                   : Fail(std::string("a ") + what + " of " + std::to_string(value.size()) + " bytes");
    };
    switch (command) {
    case kServer + NotifyLineState: {
        if (!one("line state")) {
            return false;
        }
        const std::uint32_t errors =
            static_cast<std::uint8_t>(value[0]) & (kCeOverrun | kCeRxParity | kCeFrame | kCeBreak);
        out.Errors |= errors;
        out.Events |= errors != 0 ? kEvErr : 0;
        return true;
    }
    case kServer + NotifyModemState: {
        if (!one("modem state")) {
            return false;
        }
        const auto state = static_cast<std::uint8_t>(value[0]);
        out.Events |= (state & 0x08) ? kEvRlsd : 0; // carrier changed
        out.Events |= (state & 0x04) ? kEvRing : 0; // the ring's trailing edge
        out.ModemReported = true;
        out.ModemStatus = state & (kMsCtsOn | kMsDsrOn | kMsRingOn | kMsRlsdOn); // the same bits
        return true;
    }
    case kServer + FlowControlSuspend:
    case kServer + FlowControlResume:
        ++out.FlowChanges;
        out.Suspended = command == kServer + FlowControlSuspend;
        return true;
    case kServer + Signature:
        // Either side may send it at any time: empty, it asks for ours.
        if (value.empty()) {
            out.Reply += Subnegotiation(Signature, kSignature);
        } else {
            out.ServerSignature = value;
        }
        return true;
    default:
        // The answers to our own commands, which say what the server set: taken as they come.
        if (command > kServer + PurgeData || command < kServer) {
            return Fail("an unknown Com Port Option command " + std::to_string(command));
        }
        return true;
    }
}

bool Decoder::Feed(const std::uint8_t* bytes, std::size_t length, Received& out) {
    if (!error_.empty()) {
        return false;
    }
    for (std::size_t i = 0; i < length; ++i) {
        const std::uint8_t b = bytes[i];
        switch (state_) {
        case State::Data:
            if (b == IAC) {
                state_ = State::Iac;
            } else {
                out.Data += static_cast<char>(b);
            }
            break;
        case State::Iac:
            if (b == IAC) {
                out.Data += static_cast<char>(b);
                state_ = State::Data;
            } else if (b == WILL || b == WONT || b == DO || b == DONT) {
                verb_ = b;
                state_ = State::Option;
            } else if (b == SB) {
                sub_.clear();
                state_ = State::Sub;
            } else if (b >= SE) {
                state_ = State::Data; // NOP, data mark, go-ahead and the like: nothing to do
            } else {
                return Fail("IAC followed by " + std::to_string(b));
            }
            break;
        case State::Option:
            Negotiate(verb_, b, out);
            state_ = State::Data;
            break;
        case State::Sub:
            if (b == IAC) {
                state_ = State::SubIac;
            } else if (sub_.size() < SubLimit()) {
                sub_ += static_cast<char>(b);
            } else {
                return TooLong();
            }
            break;
        case State::SubIac:
            if (b == IAC) {
                // An escaped 0xFF counts towards the limit like any other byte.
                if (sub_.size() >= SubLimit()) {
                    return TooLong();
                }
                sub_ += static_cast<char>(b);
                state_ = State::Sub;
            } else if (b == SE) {
                state_ = State::Data;
                if (!Subcommand(out)) {
                    return false;
                }
            } else {
                return Fail("IAC followed by " + std::to_string(b) + " inside a sub-negotiation");
            }
            break;
        }
    }
    return true;
}

} // namespace lintrel::serial::rfc2217
