// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminal/session/LineSettings.h"

#include <gtest/gtest.h>

namespace lintrel::test {
namespace {

using namespace terminal;
using serial::TByteSize;
using serial::TParity;
using serial::TStopBits;

TEST(LineSettings, TheNotationEngineersWrite) {
    struct Case {
        const char* text;
        LineSettings settings;
    };
    const Case cases[] = {
        {"115200", {115200}},
        {" 9600\t", {9600}},
        {"2147483647", {2147483647}},
        {"$2580", {9600}},
        {"9600 7E1", {9600, TByteSize::_7, TParity::Even}},
        {"19200 8N2", {19200, TByteSize::_8, TParity::None, TStopBits::_2}},
        {"57600 8O1.5", {57600, TByteSize::_8, TParity::Odd, TStopBits::_1_5}},
        {"300 5m1", {300, TByteSize::_5, TParity::Mark}},
        {"1200 6S2", {1200, TByteSize::_6, TParity::Space, TStopBits::_2}},
        {"115200 8N1 RTS/CTS", {115200, TByteSize::_8, TParity::None, TStopBits::_1, FlowControl::RtsCts}},
        {"  38400\t 7o1   xon/xoff ",
         {38400, TByteSize::_7, TParity::Odd, TStopBits::_1, FlowControl::XonXoff}},
        {"4800 rts/cts", {4800, TByteSize::_8, TParity::None, TStopBits::_1, FlowControl::RtsCts}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = ParseLineSettings(c.text);
        ASSERT_TRUE(std::holds_alternative<LineSettings>(parsed)) << std::get<std::string>(parsed);
        EXPECT_EQ(std::get<LineSettings>(parsed), c.settings);
        // Written back whole, in the notation, and read again as the same line.
        const std::string written = LineSettingsText(c.settings);
        const auto again = ParseLineSettings(written);
        ASSERT_TRUE(std::holds_alternative<LineSettings>(again)) << written;
        EXPECT_EQ(std::get<LineSettings>(again), c.settings) << written;
    }
    EXPECT_EQ(LineSettingsText({115200}), "115200 8N1");
    EXPECT_EQ(LineSettingsText({115200, TByteSize::_8, TParity::None, TStopBits::_1, FlowControl::RtsCts}),
              "115200 8N1 RTS/CTS");
    EXPECT_EQ(LineSettingsText({57600, TByteSize::_7, TParity::Odd, TStopBits::_1_5}), "57600 7O1.5");
}

TEST(LineSettings, EachMistakeIsNamed) {
    struct Case {
        const char* text;
        const char* message;
    };
    // The large rates guard against overflow: 2147483648 is one above the limit, $FFFFFFFF would
    // turn into -1 in a signed 32-bit integer, and the twenty nines do not fit in 64 bits. Text
    // that is no number gets one message when it stands alone and another when more words follow.
    const Case cases[] = {
        {"abc", "'abc' is not a valid integer value"}, // a single word: the baud box's own message
        {"", "'' is not a valid integer value"},
        {"-1", "'-1' is not a baud rate: rates run from 1 to 2147483647"},
        {"-9600 8N1", "'-9600' is not a baud rate: rates run from 1 to 2147483647"},
        {"0", "'0' is not a baud rate: rates run from 1 to 2147483647"},
        {"2147483648", "'2147483648' is not a baud rate: rates run from 1 to 2147483647"},
        {"99999999999999999999 8N1",
         "'99999999999999999999' is not a baud rate: rates run from 1 to 2147483647"},
        {"$1FFFFFFFF", "'$1FFFFFFFF' is not a baud rate: rates run from 1 to 2147483647"},
        {"$FFFFFFFF", "'$FFFFFFFF' is not a baud rate: rates run from 1 to 2147483647"},
        {"fast 8N1", "'fast' is not a baud rate"},
        {"9600 9N1", "'9N1': data bits are 5, 6, 7 or 8"},
        {"9600 8X1", "'8X1': parity is N, O, E, M or S"},
        {"9600 8N3", "'8N3': stop bits are 1, 1.5 or 2"},
        {"9600 8n", "'8n' is not a line format: write data bits, parity and stop bits, as in 8N1"},
        {"9600 N81", "'N81' is not a line format: write data bits, parity and stop bits, as in 8N1"},
        {"9600 8N1 RTS", "'RTS' is not a flow control: write RTS/CTS or XON/XOFF"},
        {"9600 8N1 RTS/CTS now", "'now' is more than a line setting: write the baud rate, the format and the "
                                 "flow control, as in 115200 8N1 RTS/CTS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = ParseLineSettings(c.text);
        // Has to be an ASSERT: on the wrong alternative, the std::get below would throw.
        ASSERT_TRUE(std::holds_alternative<std::string>(parsed));
        EXPECT_EQ(std::get<std::string>(parsed), c.message);
    }
    // A pasted page is quoted only as far as it helps find the mistake.
    for (const std::string& huge : {std::string(10000, '7') + "x", "9600 " + std::string(10000, 'Z')}) {
        const auto parsed = ParseLineSettings(huge);
        ASSERT_TRUE(std::holds_alternative<std::string>(parsed));
        // The two inputs reach different messages, one for the rate and one for the format, so
        // both must shorten what they quote: 10000 characters go in and fewer than 120 come out.
        EXPECT_LT(std::get<std::string>(parsed).size(), 120u) << std::get<std::string>(parsed);
    }
}

TEST(LineSettings, ReachTheComponentsProperties) {
    // The component is built on the loop, so the loop is declared first and destroyed last.
    serial::PlainMainLoop loop;
    serial::TComm comm(loop);
    // One setting may reach several properties: a parity other than none also turns on parity
    // checking, and RTS/CTS sets both the CTS check on output and the RTS handshake.
    UseLineSettings({57600, TByteSize::_7, TParity::Even, TStopBits::_2, FlowControl::RtsCts}, comm);
    EXPECT_EQ(comm.BaudRate(), 57600u);
    EXPECT_EQ(comm.ByteSize(), TByteSize::_7);
    EXPECT_EQ(comm.Parity(), TParity::Even);
    EXPECT_TRUE(comm.ParityCheck());
    EXPECT_EQ(comm.StopBits(), TStopBits::_2);
    EXPECT_TRUE(comm.Outx_CtsFlow());
    EXPECT_EQ(comm.RtsControl(), serial::TRtsControl::RtsHandshake);
    EXPECT_FALSE(comm.Outx_XonXoffFlow());

    // The same component is used again on purpose. Settings left at their defaults must still be
    // written, or the 7E2 line and the handshake from the first call would remain.
    UseLineSettings({9600}, comm); // back to the window's own line: 8N1, RTS low, no flow control
    EXPECT_EQ(comm.ByteSize(), TByteSize::_8);
    EXPECT_EQ(comm.Parity(), TParity::None);
    EXPECT_FALSE(comm.ParityCheck());
    EXPECT_EQ(comm.StopBits(), TStopBits::_1);
    EXPECT_FALSE(comm.Outx_CtsFlow());
    EXPECT_EQ(comm.RtsControl(), serial::TRtsControl::RtsDisable);

    // XON/XOFF is a single choice in the settings but two properties here, one for each direction,
    // and both must be on.
    UseLineSettings({9600, TByteSize::_8, TParity::None, TStopBits::_1, FlowControl::XonXoff}, comm);
    EXPECT_TRUE(comm.Outx_XonXoffFlow());
    EXPECT_TRUE(comm.Inx_XonXoffFlow());
}

} // namespace
} // namespace lintrel::test
