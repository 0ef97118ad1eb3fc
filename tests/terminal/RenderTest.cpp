// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminal/log/Render.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace lintrel::test {
namespace {

using namespace terminal;

// A receive log as the window keeps it: received text goes at the end.
struct Log {
    std::string Text;
    // Carried from one chunk to the next: a CR at the end of a chunk has already made its break,
    // so an LF that opens the next chunk must add none.
    bool AfterCr = false;
    void Receive(std::string_view chunk, const RxSwitches& switches = {}) {
        // Worked out before the append, while Text still ends with what earlier chunks left. An
        // empty log counts as a line start, so a clock header opens it without a blank line; after
        // "xyz" the header first needs a break.
        const bool atLineStart = Text.empty() || Text.ends_with("\r\n");
        Text += RenderReceived(chunk, switches, ClockHeader("D", "T"), atLineStart, AfterCr);
    }
};

TEST(Render, EveryByteByOneRuleWhereverItStands) {
    struct Case {
        const char* name;
        // A std::string built with a length where a zero byte occurs, since a plain literal would
        // end at the zero.
        std::string bytes;
        bool hexInPlace;
        std::string text;
    };
    // A CR makes its break at once and an LF right after it is swallowed. That is why "\r\n" gives
    // one break and "\n\r" two: there the LF comes first and the CR has nothing before it to join.
    const Case cases[] = {
        {"CR LF stays one break", "a\r\nb", false, "a\r\nb"},
        {"lone LF", "a\nb", false, "a\r\nb"},
        {"LF CR: a break each", "a\n\rb", false, "a\r\n\r\nb"},
        {"lone CR", "a\rb", false, "a\r\nb"},
        {"LF first", "\nb", false, "\r\nb"},
        {"CR first", "\rb", false, "\r\nb"},
        {"1 and 255: spaces", std::string("\x01z\xFF", 3), false, " z "},
        {"1 and 255: hex", std::string("\x01z\xFF", 3), true, "01zFF"},
        {"zero first like anywhere", std::string("\0z\0", 3), true, "00z00"},
        {"zero without hex", std::string("\0z", 2), false, " z"},
        {"128 shows, 129 does not", std::string("\x80\x81", 2), true, std::string("\x80", 1) + "81"},
        {"31 and 32", std::string("\x1F ", 2), true, "1F "},
        {"127", std::string("\x7F", 1), true, std::string("\x7F", 1)},
        {"tab", "a\tb", false, "a b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // False at the start of a case, so the LF in "\nb" counts as a break of its own.
        bool afterCr = false;
        EXPECT_EQ(RenderBytes(c.bytes, c.hexInPlace, afterCr), c.text);
    }
}

TEST(Render, HexPairs) {
    EXPECT_EQ(HexPairs("AB"), "41 42");
    EXPECT_EQ(HexPairs("A"), "41");
    EXPECT_EQ(HexPairs(""), "");
    // The length 3 keeps the leading zero byte in the string. 0A shows that a small value keeps
    // its leading zero and that letters are capitals.
    EXPECT_EQ(HexPairs(std::string("\x00\xFF\x0a", 3)), "00 FF 0A");
}

TEST(Render, ReceivedTextGoesAtTheEndWithHeaderAndHexLineOnLinesOfTheirOwn) {
    // The switches stand in the order clock header, hex line, hex in place.
    const RxSwitches clock{true, false, false}, hex{false, true, false};
    const std::string header = "==========D/T==========";
    struct Case {
        const char* name;
        std::string start;
        std::vector<std::string> chunks;
        RxSwitches switches;
        std::string log;
    };
    const Case cases[] = {
        {"lines stay lines", "", {"hello\r\n", "world\r\n"}, {}, "hello\r\nworld\r\n"},
        {"CR then LF across chunks", "", {"a\r", "\nb"}, {}, "a\r\nb"},
        {"LF then CR across chunks", "", {"a\n", "\rb"}, {}, "a\r\n\r\nb"},
        {"clock on an empty log", "", {"AB"}, clock, header + "\r\nAB"},
        {"clock again after text",
         "",
         {"AB", "CD\r\n"},
         clock,
         header + "\r\nAB\r\n" + header + "\r\nCD\r\n"},
        {"clock after a line without a break", "xyz", {"AB"}, clock, "xyz\r\n" + header + "\r\nAB"},
        {"hex lines", "", {"AB", "CD"}, hex, "AB\r\n41 42\r\nCD\r\n43 44\r\n"},
        {"hex line of one byte", "", {"A"}, hex, "A\r\n41\r\n"},
        {"hex line after a chunk ending in a break", "", {"A\r\n"}, hex, "A\r\n41 0D 0A\r\n"},
        {"hex line of a chunk that adds no text", "", {"a\r", "\n"}, hex, "a\r\n61 0D\r\n0A\r\n"},
        {"both", "", {"A"}, {true, true, false}, header + "\r\nA\r\n41\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Sets Text alone; AfterCr keeps its default of false.
        Log log{c.start};
        for (const auto& chunk : c.chunks) {
            log.Receive(chunk, c.switches);
        }
        EXPECT_EQ(log.Text, c.log);
    }
}

// With the switches off, the log of a stream does not depend on how it was cut into chunks.
TEST(Render, AnyCutOfTheBytesGivesTheLogOfTheWhole) {
    // A fixed seed, so a failing trial comes up again on the next run.
    std::mt19937 random(14);
    // Both ends are included: pick(20) can give 20, which is why the index below is limited to the
    // alphabet's size less one.
    const auto pick = [&random](int high) { return std::uniform_int_distribution(0, high)(random); };
    // Five of the twelve bytes are CR or LF, so cuts that part a CR from its LF come up often. The
    // length keeps the closing zero byte.
    const std::string alphabet = std::string("ab \r\n\r\n\r\x01\xFF\x80\0", 12);
    for (int trial = 0; trial < 200; ++trial) {
        SCOPED_TRACE(trial);
        std::string bytes;
        for (int n = pick(300); n > 0; --n) {
            bytes += alphabet[static_cast<std::size_t>(pick(static_cast<int>(alphabet.size()) - 1))];
        }
        const bool hexInPlace = trial % 2 == 1;
        Log whole;
        whole.Receive(bytes, {false, false, hexInPlace});
        Log cut;
        for (std::size_t at = 0; at < bytes.size();) {
            // Between 1 and 21 bytes, or what is left. The 1 makes the loop advance even when pick
            // gives 0.
            const std::size_t size = std::min<std::size_t>(bytes.size() - at, 1 + pick(20));
            cut.Receive(std::string_view(bytes).substr(at, size), {false, false, hexInPlace});
            at += size;
        }
        // Holds for an empty stream too: one log then gets a single empty chunk, the other none,
        // and both must stay empty.
        ASSERT_EQ(cut.Text, whole.Text);
    }
}

} // namespace
} // namespace lintrel::test
