// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminal/log/RawCapture.h"
#include "terminal/log/Render.h"

#include <gtest/gtest.h>

#include <random>

namespace lintrel::terminal {
namespace {

// A log fed chunk by chunk as the window feeds it, with its raw capture.
struct Captured {
    LogStore log;
    // Built from log, so it has to stay declared after it: members are initialized in the order
    // they are declared.
    RawCapture raw{log};
    bool afterCr = false;

    void Feed(std::string_view chunk, const RxSwitches& switches) {
        // Copied before RenderReceived is handed afterCr itself, so that raw.Add gets the state
        // this chunk began with.
        const bool before = afterCr;
        std::size_t bodyAt = 0, bodyEnd = 0;
        const std::string text =
            RenderReceived(chunk, switches, "==header==\r\n", log.Empty() || log.EndsWithBreak(), afterCr,
                           &bodyAt, &bodyEnd);
        // This has to run before the Append: log.Size() is still the offset where text will begin,
        // so adding bodyAt gives the place the body will take in the log. The header is left out
        // of the view because it was never received.
        raw.Add(chunk, log.Size() + bodyAt, std::string_view(text).substr(bodyAt, bodyEnd - bodyAt),
                switches.HexInPlace, before);
        log.Append(text);
    }
};

// Whole words are added until size is reached, so the result can run over: 2999 bytes plus the
// 23-byte wifi line make 3022.
std::string Received(std::mt19937& random, std::size_t size) {
    // Mostly text, with every kind of line break, control and high bytes, and escape sequences.
    const std::string words[] = {"I (312) wifi: connected",
                                 "\r\n",
                                 "\n",
                                 "\r",
                                 "\x1b[0;32m",
                                 "23.5 \xc2\xb0"
                                 "C",
                                 "\t",
                                 std::string(1, '\0'),
                                 "\x80\xff",
                                 " ok"};
    std::string bytes;
    while (bytes.size() < size) {
        bytes += words[random() % std::size(words)];
    }
    return bytes;
}

TEST(RawCapture, HoldsExactlyTheBytesReceivedWhateverTheChunksSwitchesAndEdits) {
    std::mt19937 random(5);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        const std::string sent = Received(random, 3000);
        Captured c;
        for (std::size_t at = 0; at < sent.size();) {
            const std::size_t n = std::uniform_int_distribution<std::size_t>(1, 300)(random);
            const RxSwitches switches{random() % 4 == 0, random() % 4 == 0, random() % 3 == 0};
            c.Feed(std::string_view(sent).substr(at, std::min(n, sent.size() - at)), switches);
            at += n;
            // Even rounds leave the log unedited; odd ones mix edits in between chunks.
            if (round % 2 == 1 && random() % 5 == 0) {
                // The user types into the log, or removes some of it.
                const std::uint64_t pos = random() % (c.log.Size() + 1);
                // Cut to what follows pos; at pos == Size() nothing is removed and the text goes
                // at the end.
                const std::uint64_t removed = std::min<std::uint64_t>(random() % 6, c.log.Size() - pos);
                // Told first, while the log still holds the old bytes: the capture reads received
                // text back out of the log, and Replace changes or shifts what stands from pos on.
                c.raw.BeforeLogEdit(pos);
                c.log.Replace(pos, removed, "typed");
            }
        }
        ASSERT_EQ(c.raw.Size(), sent.size());
        EXPECT_TRUE(c.raw.Slice(0, c.raw.Size()) == sent);
        for (int k = 0; k < 20; ++k) {
            const std::uint64_t pos = random() % sent.size();
            // May reach past the end, where Slice has to stop as substr does.
            const std::uint64_t length = random() % 500;
            EXPECT_TRUE(c.raw.Slice(pos, length) == sent.substr(pos, length)) << pos << "+" << length;
        }
    }
}

TEST(RawCapture, TextThatStandsInTheLogIsNotHeldTwice) {
    for (const char* eol : {"\r\n", "\n", "\r"}) {
        SCOPED_TRACE(testing::PrintToString(std::string(eol)));
        Captured c;
        std::string sent;
        for (int i = 0; i < 2000; ++i) {
            const std::string line = "line " + std::to_string(i) + " of a text log" + eol;
            c.Feed(line, {});
            sent += line;
        }
        EXPECT_TRUE(c.raw.Slice(0, c.raw.Size()) == sent);
        EXPECT_EQ(c.raw.OwnBytes(), 0u);
        // With "\n" the 2000 lines make 46890 bytes, so fewer than 46 pieces may remain:
        // neighbouring chunks have to be joined.
        EXPECT_LT(c.raw.Pieces(), sent.size() / 1000) << "a piece for a few kilobytes";
    }
    Captured c;
    // The literals are split because "\x01a" would be read as the single byte 0x1a.
    c.Feed("\x01"
           "a\x02"
           "b\x03"
           "c\x04",
           {});
    EXPECT_EQ(c.raw.Slice(0, 100), "\x01"
                                   "a\x02"
                                   "b\x03"
                                   "c\x04");
    EXPECT_EQ(c.raw.Pieces(), 1u) << "a chunk of scattered control bytes is held whole";
}

} // namespace
} // namespace lintrel::terminal
