// SPDX-License-Identifier: GPL-3.0-or-later
// The transmit box's forms, line endings, keys to the device, the history of
// texts sent, and the saved commands' file.
#include "terminal/send/TxText.h"
#include "terminal/send/Commands.h"
#include "terminal/send/History.h"

#include <gtest/gtest.h>

namespace lintrel::terminal {
namespace {

using namespace std::string_literals;

// Each row must give exactly its bytes. The text form leaves a backslash alone, while the hex form
// takes digits run together or parted by spaces, commas and line breaks, with or without 0x before
// a group.
TEST(TxText, EachFormGivesItsBytes) {
    struct Case {
        TxForm form;
        std::string text;
        std::string bytes;
    };
    // Expected bytes that hold a NUL carry the s suffix, which keeps the literal's full length;
    // without it the string would end at the first NUL and the row would compare too little.
    const Case cases[] = {
        {TxForm::Text, "a\r\nb\\x41", "a\r\nb\\x41"}, // as it stands
        {TxForm::Escapes, "AT\\r\\n", "AT\r\n"},
        {TxForm::Escapes, "\\t\\0\\e\\\\", "\t\0\x1B\\"s},
        {TxForm::Escapes, "\\x01\\xfF\\x7e!", "\x01\xFF\x7E!"},
        {TxForm::Escapes, "line\r\nnext", "line\r\nnext"}, // a typed line break is kept
        {TxForm::Hex, "01 03 00 00 00 0A C5 CD", "\x01\x03\x00\x00\x00\x0A\xC5\xCD"s},
        {TxForm::Hex, "01030000000AC5CD", "\x01\x03\x00\x00\x00\x0A\xC5\xCD"s},
        {TxForm::Hex, "0x01, 0xFF,0x7e\r\n0X00", "\x01\xFF\x7E\x00"s},
        {TxForm::Hex, "  ", ""},
    };
    for (const Case& c : cases) {
        const auto got = EncodeTx(c.text, c.form);
        // Stops the test here on an error result, since std::get on the wrong alternative would
        // throw.
        ASSERT_TRUE(std::holds_alternative<std::string>(got)) << c.text;
        EXPECT_EQ(std::get<std::string>(got), c.bytes) << c.text;
    }
}

// EncodeTx gives either bytes or an error, so a text that is right up to its last character still
// yields no bytes to send.
TEST(TxText, AMistakeIsNamedWithItsPositionAndNothingComesOut) {
    struct Case {
        TxForm form;
        std::string text;
        // Counted from 1, at the start of the thing that is wrong: in ab\xZZ it is the backslash,
        // character 3, and in 01 0A3 the odd group begins at 4. Where digits are missing at the
        // end it is one past the text, so 01 0x gives 6.
        std::size_t position;
        std::string says;
        // When false each byte is one character, as in an 8-bit mapping; when true the two bytes
        // of é count as one, so the escape after it is at 2 in both rows.
        bool utf8 = false;
    };
    const Case cases[] = {
        {TxForm::Escapes, "ab\\xZZ", 3, "two hex digits"},
        {TxForm::Escapes, "ab\\x4", 3, "two hex digits"},
        {TxForm::Escapes, "abc\\", 4, "nothing after it"},
        {TxForm::Escapes, "\\q", 1, "unknown escape \\q"},
        {TxForm::Hex, "01 0A3", 4, "odd number of hex digits (3)"},
        {TxForm::Hex, "01 ZZ", 4, "'Z' is not a hex digit"},
        {TxForm::Hex, "01 0x", 6, "0x needs hex digits"},
        {TxForm::Hex, "01;02", 3, "';' is not a hex digit"},
        // As the box shows the text: a line break is one character, and so is é in UTF-8.
        {TxForm::Hex, "01\r\n0A3", 4, "odd number of hex digits (3)"},
        {TxForm::Escapes, "a\r\nb\r\n\\q", 5, "unknown escape \\q"},
        {TxForm::Escapes, "\xE9\\q", 2, "unknown escape \\q"},
        {TxForm::Escapes, "\xC3\xA9\\q", 2, "unknown escape \\q", true},
    };
    // In the row with two line breaks, a is 1, the first break 2, b is 3, the second break 4, and
    // the backslash 5, although it is the seventh byte.
    for (const Case& c : cases) {
        const auto got = EncodeTx(c.text, c.form, c.utf8);
        ASSERT_TRUE(std::holds_alternative<TxError>(got)) << c.text;
        const TxError& e = std::get<TxError>(got);
        EXPECT_EQ(e.Position, c.position) << c.text;
        EXPECT_NE(e.Message.find(c.says), std::string::npos) << c.text << ": " << e.Message;
        EXPECT_NE(DescribeTxError(e).find("at character " + std::to_string(c.position)), std::string::npos);
    }
}

TEST(TxText, EveryByteValueSurvivesEachForm) {
    std::string all, escaped, hex;
    static constexpr char kDigits[] = "0123456789ABCDEF";
    // The counter is an int because a byte-sized one would wrap at 255 and never reach the limit.
    for (int b = 0; b < 256; ++b) {
        all += static_cast<char>(b);
        // The s suffix makes this string concatenation; a bare literal plus a char would move the
        // pointer instead. For 165 the digits are A and 5.
        escaped += "\\x"s + kDigits[b >> 4] + kDigits[b & 15];
        hex += " "s + kDigits[b >> 4] + kDigits[b & 15];
    }
    // The text holds byte 0 and both line-break bytes, so this also shows that nothing is cut
    // short or translated.
    EXPECT_EQ(std::get<std::string>(EncodeTx(all, TxForm::Text)), all);
    EXPECT_EQ(std::get<std::string>(EncodeTx(escaped, TxForm::Escapes)), all);
    EXPECT_EQ(std::get<std::string>(EncodeTx(hex, TxForm::Hex)), all);
}

TEST(TxText, EndingsAndNamesRoundTrip) {
    EXPECT_EQ(EndingBytes(LineEnding::None), "");
    EXPECT_EQ(EndingBytes(LineEnding::Cr), "\r");
    EXPECT_EQ(EndingBytes(LineEnding::Lf), "\n");
    EXPECT_EQ(EndingBytes(LineEnding::CrLf), "\r\n");
    // A name written out must read back as the same value, since a saved command keeps its ending
    // and form in a text file.
    for (const auto e : {LineEnding::None, LineEnding::Cr, LineEnding::Lf, LineEnding::CrLf}) {
        EXPECT_EQ(EndingFromName(EndingName(e)), e);
    }
    for (const auto f : {TxForm::Text, TxForm::Escapes, TxForm::Hex}) {
        EXPECT_EQ(FormFromName(FormName(f)), f);
    }
    // An unknown name gives no value rather than a default, which lets the reader of the commands
    // file refuse form=binary.
    EXPECT_EQ(FormFromName("binary"), std::nullopt);
}

// With Ctrl held, a letter, the bracket and the space give their low five bits: c is 0x63 and
// becomes 0x03, the space 0x20 becomes 0. The rule is not applied to everything, as Ctrl with 1
// sends nothing.
TEST(Keys, EachKeySendsWhatATerminalSends) {
    struct Case {
        KeyPress key;
        KeyOptions options;
        std::string bytes;
    };
    // The defaults: Enter sends CR and Backspace sends 0x08.
    const KeyOptions plain;
    const Case cases[] = {
        {{Key::Character, false, "a"}, plain, "a"},
        {{Key::Character, false, "\xE9"}, plain, "\xE9"}, // the 8-bit mapping's byte
        {{Key::Character, true, "c"}, plain, "\x03"},
        {{Key::Character, true, "a"}, plain, "\x01"},
        {{Key::Character, true, "z"}, plain, "\x1A"},
        {{Key::Character, true, "["}, plain, "\x1B"},
        {{Key::Character, true, " "}, plain, "\0"s},
        {{Key::Character, true, "1"}, plain, ""},
        {{Key::Enter, false, ""}, plain, "\r"},
        {{Key::Enter, false, ""}, {LineEnding::CrLf, false}, "\r\n"},
        {{Key::Enter, false, ""}, {LineEnding::Lf, false}, "\n"},
        {{Key::Backspace, false, ""}, plain, "\x08"},
        {{Key::Backspace, false, ""}, {LineEnding::Cr, true}, "\x7F"},
        {{Key::Tab, false, ""}, plain, "\t"},
        {{Key::Escape, false, ""}, plain, "\x1B"},
        {{Key::Up, false, ""}, plain, "\x1B[A"},
        {{Key::Down, false, ""}, plain, "\x1B[B"},
        {{Key::Right, false, ""}, plain, "\x1B[C"},
        {{Key::Left, false, ""}, plain, "\x1B[D"},
        {{Key::Home, false, ""}, plain, "\x1B[H"},
        {{Key::End, false, ""}, plain, "\x1B[F"},
        {{Key::PageUp, false, ""}, plain, "\x1B[5~"},
        {{Key::PageDown, false, ""}, plain, "\x1B[6~"},
        {{Key::Insert, false, ""}, plain, "\x1B[2~"},
        {{Key::Delete, false, ""}, plain, "\x1B[3~"},
        {{Key::Other, false, ""}, plain, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KeyBytes(c.key, c.options), c.bytes) << static_cast<int>(c.key.Which) << " " << c.key.Text;
    }
}

// CR LF, CR and LF each count as one line break and are replaced by what Enter sends, so the CR LF
// pair does not become two. Two breaks in a row stay two, and other bytes pass unchanged.
TEST(Keys, PastedLineBreaksGoAsEnterSendsThem) {
    struct Case {
        std::string text;
        KeyOptions options;
        std::string bytes;
    };
    const Case cases[] = {
        {"ls\nexit\n", {}, "ls\rexit\r"},
        {"a\r\nb\rc", {LineEnding::CrLf, false}, "a\r\nb\r\nc"},
        {"a\n\nb", {LineEnding::Lf, false}, "a\n\nb"},
        {"a\nb", {LineEnding::None, false}, "a\rb"}, // as the Enter key: CR
        {"\x03\xE9", {}, "\x03\xE9"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PastedBytes(c.text, c.options), c.bytes) << c.text;
    }
}

TEST(History, KeepsTheLastHundredOnceInARowAndWalksBackToTheDraft) {
    TxHistory h;
    EXPECT_EQ(h.Older("draft"), std::nullopt) << "nothing sent yet";
    h.Add("one");
    h.Add("one");
    h.Add("two");
    EXPECT_EQ(h.Entries(), (std::vector<std::string>{"one", "two"}));
    // The first step back stores the text in the box as the draft. The later calls pass entries
    // that were recalled, and these do not replace it.
    EXPECT_EQ(h.Older("draft"), "two");
    EXPECT_EQ(h.Older("two"), "one");
    EXPECT_EQ(h.Older("one"), std::nullopt) << "the oldest";
    // Failing to go past the oldest entry does not move the place in the list, so the next step
    // forward from one is two.
    EXPECT_EQ(h.Newer(), "two");
    EXPECT_EQ(h.Newer(), "draft") << "past the newest: what was being typed";
    EXPECT_EQ(h.Newer(), std::nullopt);
    // 150 additions to a list of 100 push out the first 50, along with the entries from before,
    // and leave 50 to 149.
    for (int i = 0; i < 150; ++i) {
        h.Add(std::to_string(i));
    }
    ASSERT_EQ(h.Entries().size(), TxHistory::kLimit);
    EXPECT_EQ(h.Entries().front(), "50");
    EXPECT_EQ(h.Entries().back(), "149");
}

TEST(Commands, TheFileRoundTripsAnyTextAndSaysWhatIsWrong) {
    const std::vector<SavedCommand> commands = {
        {"Reset", "ATZ", TxForm::Text, LineEnding::Cr, 0, {}},
        {"Modbus = read", "01 03 00 00 00 0A C5 CD", TxForm::Hex, LineEnding::None, 500, {}},
        {"odd \\ text", "a\\r\r\n\tb=c", TxForm::Escapes, LineEnding::CrLf, 10, {}},
        {"Reset the other", "ATZ", TxForm::Text, LineEnding::Cr, 0, "ttyUSB1"},
        {"Poll by path", "?", TxForm::Text, LineEnding::Lf, 100, "/dev/serial/by-id/usb-x=y\\z"},
    };
    const std::string file = CommandsToFile(commands);
    const auto back = CommandsFromFile(file);
    ASSERT_TRUE(std::holds_alternative<std::vector<SavedCommand>>(back)) << std::get<std::string>(back);
    EXPECT_EQ(std::get<std::vector<SavedCommand>>(back), commands);
    std::string windows;
    for (const char c : file) {
        windows += c == '\n' ? "\r\n" : std::string(1, c);
    }
    EXPECT_EQ(std::get<std::vector<SavedCommand>>(CommandsFromFile(windows)), commands);
    EXPECT_EQ(std::get<std::string>(CommandBytes(commands[0])), "ATZ\r");
    EXPECT_EQ(std::get<std::string>(CommandBytes(commands[1])), "\x01\x03\x00\x00\x00\x0A\xC5\xCD"s);

    std::string most = "lintrel-commands 1";
    for (std::size_t i = 0; i < kMostCommands; ++i) {
        most += "\nlabel=" + std::to_string(i) + "\n";
    }
    ASSERT_EQ(std::get<std::vector<SavedCommand>>(CommandsFromFile(most)).size(), kMostCommands);
    const std::pair<std::string, std::string> wrong[] = {
        {"", "not a commands file"},
        {"hello", "line 1: not a commands file"},
        {"lintrel-commands 1\nlabel=x\nform=binary\n", "line 3: form must be"},
        {"lintrel-commands 1\n\nlabel=x\nrepeat=5\n", "line 4: repeat must be"},
        {"lintrel-commands 1\nno equals sign\n", "line 2: \"key=value\""},
        {most + "\nlabel=one too many\n", "line 4002: more than the 2000 commands a file may hold"},
        {most + "\ntext=" + std::string(kMostCommandsFileBytes, 'x'), "larger than 4 MB"},
    };
    for (const auto& [text, says] : wrong) {
        const auto got = CommandsFromFile(text);
        ASSERT_TRUE(std::holds_alternative<std::string>(got)) << text;
        EXPECT_NE(std::get<std::string>(got).find(says), std::string::npos) << std::get<std::string>(got);
    }
    // Without a port, a command is written as earlier versions wrote it, and
    // their files read as commands for the tab they are sent from.
    const std::string earlier = "lintrel-commands 1\n\n"
                                "label=Reset\nform=text\nending=cr\nrepeat=0\ntext=ATZ\n\n";
    EXPECT_EQ(CommandsToFile({commands[0]}), earlier);
    EXPECT_EQ(std::get<std::vector<SavedCommand>>(CommandsFromFile(earlier)).at(0).Port, "");
    EXPECT_NE(file.find("port=ttyUSB1\n"), std::string::npos);
    const auto later = CommandsFromFile("lintrel-commands 1\nlabel=x\ncolour=red\ntext=y\n");
    ASSERT_TRUE(std::holds_alternative<std::vector<SavedCommand>>(later))
        << "a later version's key is passed over";
    EXPECT_EQ(std::get<std::vector<SavedCommand>>(later).at(0).Text, "y");
}

} // namespace
} // namespace lintrel::terminal
