// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/net/Telnet.h"
#include "serial/net/NetDevice.h"

#include <gtest/gtest.h>

namespace lintrel::test {
namespace {

using namespace serial;
using namespace serial::rfc2217;

// Checks the Telnet side of a network serial port at the level of bytes: escaping, option
// negotiation, the COM-PORT commands of RFC 2217, and the parsing of endpoint names. Expected and
// incoming messages are spelled out as numbers, where 255 opens a command, 255 250 44 opens a
// COM-PORT sub-negotiation and 255 240 closes it. Input goes through a Decoder, which keeps its
// state from one call to the next, while the Received it fills is new each time. Tests therefore
// reuse a decoder to check what it remembers and create another for a clean start.
std::string B(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes) {
        // Appending one char at a time keeps zero bytes, which a plain string literal would end
        // at.
        s += static_cast<char>(b);
    }
    return s;
}

// Feeds one read's worth of bytes and checks that the decoder accepts or rejects them as expected,
// printing its error if not. The result holds only what this call produced, so flags and counts
// from earlier calls do not show in it.
rfc2217::Received Feed(Decoder& d, const std::string& bytes, bool expectGood = true) {
    rfc2217::Received out;
    EXPECT_EQ(d.Feed(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), out), expectGood)
        << d.Error();
    return out;
}

TEST(Telnet, EveryByteValueCrossesEscapedAndUnescapedHoweverItIsSplit) {
    std::string all;
    for (int i = 0; i < 256; ++i) {
        all += static_cast<char>(i);
    }
    const std::string wire = Escape(all + all);
    EXPECT_EQ(wire.size(), 514u) << "each 0xFF doubled";
    // The 14 splits run from 0, where the first feed is empty, to 481. None of them cuts an
    // escaped pair: those lie at 255-256 and 512-513, so only splits at 256 or 513 would. The case
    // below the loop covers that.
    for (std::size_t split = 0; split <= wire.size(); split += 37) {
        Decoder d;
        std::string data = Feed(d, wire.substr(0, split)).Data;
        data += Feed(d, wire.substr(split)).Data;
        EXPECT_EQ(data, all + all) << "split at " << split;
    }
    Decoder d; // an IAC pair cut between two reads
    EXPECT_EQ(Feed(d, B({'a', 255})).Data, "a");
    // The 255 held back from the first feed pairs with the one that opens this feed. Together they
    // give one data byte of 0xFF, followed by the b.
    EXPECT_EQ(Feed(d, B({255, 'b'})).Data, B({255, 'b'}));
}

TEST(Telnet, TheClientAsksForBinaryAndTheComPortAndAnswersEachQuestionOnce) {
    // WILL BINARY, DO BINARY and WILL COM-PORT.
    EXPECT_EQ(Greeting(), B({255, 251, 0, 255, 253, 0, 255, 251, 44}));
    Decoder d;
    // What ser2net says first: WILL SGA, DO SGA, WILL ECHO, DONT ECHO, DO BINARY, WILL BINARY, DO COM-PORT.
    const auto out = Feed(
        d, B({255, 251, 3, 255, 253, 3, 255, 251, 1, 255, 254, 1, 255, 253, 0, 255, 251, 0, 255, 253, 44}));
    // The last three messages get no reply because they answer what the greeting asked for.
    // Replying to them could set off an endless exchange of confirmations. DONT ECHO gets none
    // either, as the client never offered to echo.
    EXPECT_EQ(out.Reply, B({255, 253, 3, 255, 251, 3, 255, 254, 1})) << "DO SGA, WILL SGA, DONT ECHO";
    EXPECT_TRUE(out.Data.empty());
    EXPECT_TRUE(Feed(d, B({255, 251, 1, 255, 253, 5})).Reply == B({255, 252, 5})) << "ECHO not again; WONT 5";
}

TEST(Telnet, LineSettingsAndPurgesGoOutAsComPortCommands) {
    Dcb dcb;
    dcb.BaudRate = 0x0001C2FF; // 115,455: a byte of 0xFF inside the value is escaped too
    dcb.ByteSize = 7;
    dcb.Parity = Dcb::kEvenParity;
    dcb.StopBits = Dcb::kOne5StopBits;
    dcb.Flags = Dcb::fBinary | Dcb::fOutxCtsFlow | (Dcb::kDtrControlEnable << Dcb::fDtrControlShift) |
                (Dcb::kRtsControlHandshake << Dcb::fRtsControlShift);
    const std::string sb = B({255, 250, 44});
    const std::string se = B({255, 240});
    // The baud rate goes out as four bytes, high byte first: 0, 1, 0xC2, 0xFF, with the last one
    // doubled. Flow control and DTR share command 5 and differ only in the value, 3 and 8. No RTS
    // value follows, because the handshake drives that line.
    EXPECT_EQ(LineCommands(dcb), sb + B({1, 0, 1, 0xC2, 255, 255}) + se + sb + B({2, 7}) + se + sb +
                                     B({3, 3}) + se + sb + B({4, 3}) + se + sb + B({5, 3}) + se + sb +
                                     B({5, 8}) + se)
        << "baud, 7 bits, even, 1.5 stop bits, hardware flow, DTR on; RTS is the handshake's";
    dcb.Flags = Dcb::fBinary | Dcb::fOutX; // DTR and RTS off, XON/XOFF
    // Each command takes 7 bytes: 3 to open, 2 for command and value, 2 to close. The last 21
    // bytes are therefore the three control commands. RTS is now sent as well, since no handshake
    // owns it.
    EXPECT_EQ(LineCommands(dcb).substr(LineCommands(dcb).size() - 21),
              sb + B({5, 2}) + se + sb + B({5, 9}) + se + sb + B({5, 12}) + se);
    EXPECT_EQ(PurgeCommand(kPurgeAll), sb + B({12, 3}) + se);
    EXPECT_EQ(PurgeCommand(kPurgeRxAbort | kPurgeRxClear), sb + B({12, 1}) + se);
    EXPECT_EQ(PurgeCommand(kPurgeTxAbort), "") << "an abort alone clears nothing on the server";
}

TEST(Telnet, NotificationsBecomeLineErrorsModemLinesAndFlowControl) {
    Decoder d;
    // The line state 0x0A is overrun 2 plus framing 8. In the modem state 0x88 the high half holds
    // the lines and the low half what changed: 0x80 becomes the reported status, 0x08 the carrier
    // event. The x between the messages must come out as plain data.
    auto out = Feed(d, B({255, 250, 44, 106, 0x0A, 255, 240}) + "x" + B({255, 250, 44, 107, 0x88, 255, 240}));
    EXPECT_EQ(out.Data, "x");
    EXPECT_EQ(out.Errors, kCeOverrun | kCeFrame);
    EXPECT_EQ(out.Events, kEvErr | kEvRlsd);
    EXPECT_TRUE(out.ModemReported);
    EXPECT_EQ(out.ModemStatus, kMsRlsdOn);
    out = Feed(d, B({255, 250, 44, 108, 255, 240}));
    EXPECT_TRUE(out.Suspended);
    // The four bytes 0, 0, 37, 128 are 37 * 256 + 128 = 9600 baud.
    out = Feed(d, B({255, 250, 44, 109, 255, 240, 255, 250, 44, 101, 0, 0, 37, 128, 255, 240}));
    EXPECT_FALSE(out.Suspended) << "resumed; the server's answer to SET-BAUDRATE is taken as it is";
    // Counts the resume alone, as the suspend was reported in the previous result.
    EXPECT_EQ(out.FlowChanges, 1);
}

TEST(Telnet, SignaturesAreExchangedAndARefusedComPortIsNoticed) {
    Decoder d;
    // The same command number serves both ways: without text it asks for a signature, with text it
    // delivers one.
    auto out = Feed(d, "a" + B({255, 250, 44, 100, 255, 240}) + "b"); // the server asks for ours
    EXPECT_EQ(out.Data, "ab");
    EXPECT_EQ(out.Reply, Subnegotiation(Signature, "Lintrel 1.2"));
    out = Feed(d, B({255, 250, 44, 100}) + "ser2net 4.3" + B({255, 240}));
    EXPECT_EQ(out.ServerSignature, "ser2net 4.3") << "and takes the server's";
    EXPECT_FALSE(out.ComPortRefused);
    EXPECT_TRUE(Feed(d, B({255, 254, 44})).ComPortRefused) << "DONT COM-PORT";
    Decoder other;
    EXPECT_TRUE(Feed(other, B({255, 252, 44})).ComPortRefused) << "WONT COM-PORT";
    // This decoder has already seen COM-PORT refused, yet the flag stays false: it reports a
    // refusal in this input only.
    EXPECT_FALSE(Feed(other, B({255, 252, 1})).ComPortRefused) << "another option refused: no matter";

    // A signature's text is its owner's, longer than any other message may be.
    const std::string longest(1024, 's');
    Decoder third;
    EXPECT_EQ(Feed(third, B({255, 250, 44, 100}) + longest + B({255, 240})).ServerSignature, longest);
    Decoder fourth;
    // With the extra s the text is 1025 bytes, one more than the longest accepted above.
    Feed(fourth, B({255, 250, 44, 100}) + longest + "s" + B({255, 240}), false);
    EXPECT_EQ(fourth.Error(), "a server signature longer than 1024 bytes");
    Decoder fifth;
    // The option 44 and the command 106 count towards the limit: with 63 bytes of value they make
    // 65, one too many.
    Feed(fifth, B({255, 250, 44, 106}) + std::string(63, 1) + B({255, 240}), false);
    EXPECT_EQ(fifth.Error(), "a sub-negotiation longer than 64 bytes") << "a line state is not a signature";
}

TEST(Telnet, MalformedInputEndsTheDecoderWithAReasonAndKeepsWhatCameBefore) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    // Each input starts with good data, so the test can see that it survives the fault. The two
    // that never close fail by length: 100 letters, and 400 bytes of 0xFF that unescape to 200,
    // are both past 64 bytes. Escaped bytes must count as well, or such a stream could grow
    // without end.
    const Case cases[] = {
        {"IAC then a byte that is no command", "ok" + B({255, 17})},
        {"a sub-negotiation that never ends", "ok" + B({255, 250, 44, 106}) + std::string(100, 'x')},
        {"IAC inside a sub-negotiation", "ok" + B({255, 250, 44, 106, 1, 255, 1})},
        {"a line state of two bytes", "ok" + B({255, 250, 44, 106, 1, 2, 255, 240})},
        {"an unknown command", "ok" + B({255, 250, 44, 150, 255, 240})},
        {"endless escaped 0xFF inside a sub-negotiation",
         "ok" + B({255, 250, 44}) + std::string(400, '\xFF')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Decoder d;
        const auto out = Feed(d, c.bytes, false);
        EXPECT_EQ(out.Data, "ok");
        EXPECT_FALSE(d.Error().empty());
        // The fault is permanent: even plain text is rejected afterwards, and none of it comes out
        // as data.
        EXPECT_FALSE(Feed(d, "more", false).Data.size()) << "nothing after the fault";
    }
}

TEST(Telnet, NetworkPortNames) {
    struct Case {
        const char* name;
        bool valid;
        net::Protocol kind = net::Protocol::RawTcp;
        const char* host = "";
        std::uint16_t port = 0;
    };
    // An IPv6 host needs brackets, which are stripped from the result; without them the colon
    // before the port would be ambiguous. Ports must be whole numbers from 1 to 65535, so 0, 70000
    // and 12ab fail.
    const Case cases[] = {
        {"rfc2217://127.0.0.1:2000", true, net::Protocol::Rfc2217, "127.0.0.1", 2000},
        {"tcp://lab-rack-3:4001", true, net::Protocol::RawTcp, "lab-rack-3", 4001},
        {"rfc2217://[::1]:7000", true, net::Protocol::Rfc2217, "::1", 7000},
        {"tcp://::1:7000", false},
        {"tcp://host", false},
        {"tcp://host:", false},
        {"tcp://:80", false},
        {"tcp://host:70000", false},
        {"tcp://host:0", false},
        {"tcp://host:12ab", false},
        {"rfc2217://[::1:7000", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Holds for the malformed rows too: the prefix alone decides that a name is a network
        // name, and ParseEndpoint then judges the rest.
        EXPECT_TRUE(net::IsNetworkName(c.name));
        const auto e = net::ParseEndpoint(c.name);
        ASSERT_EQ(e.has_value(), c.valid);
        if (e) {
            EXPECT_EQ(e->Kind, c.kind);
            EXPECT_EQ(e->Host, c.host);
            EXPECT_EQ(e->Port, c.port);
        }
    }
    EXPECT_FALSE(net::IsNetworkName("ttyUSB0"));
    // The scheme has to stand at the very start; further inside a device path it does not count.
    EXPECT_FALSE(net::IsNetworkName("/dev/rfc2217://x"));
}

} // namespace
} // namespace lintrel::test
