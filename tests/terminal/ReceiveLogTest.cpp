// SPDX-License-Identifier: GPL-3.0-or-later
// The receive log: one rule for every byte, kept alike by its text, the
// view's spans and the raw capture's map, however the bytes were cut; the
// view switches shown over the whole log; what is shown, copied and stepped.
#include "terminal/log/ReceiveLog.h"

#include <gtest/gtest.h>

#include <random>

namespace lintrel::test {
namespace {

using namespace terminal;

// Bytes a wrong baud rate or a busy firmware gives: text, breaks, escape
// sequences, UTF-8 and its fragments, control bytes.
std::string Noise(std::mt19937& random, std::size_t size) {
    static const std::string pieces[] = {"ab",    "\r",   "\n",       "\r\n",         "\x1b[0;32m",
                                         "\x1b[", "m",    "\xC2\xB0", "\xE2\x9A\xA0", "\xE2",
                                         "\x01",  "\xFF", "\x80",     "\x1b]0;t\x07", " "};
    std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
    std::uniform_int_distribution<int> byte(0, 255);
    std::string out;
    while (out.size() < size) {
        if (random() % 5 == 0) {
            out += static_cast<char>(byte(random));
        } else {
            out += pieces[pick(random)];
        }
    }
    return out;
}

TEST(ReceiveLog, EveryViewOfTheLogKeepsTheOneWidthRuleHoweverTheBytesAreCut) {
    std::mt19937 random(31);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        const std::string bytes = Noise(random, 600);
        const bool hexInPlace = round % 2 == 1;
        const ViewOptions all{true, true, true};
        ReceiveLog cut;
        cut.SetOptions(all);
        while (cut.RestyleStep(1 << 20) == std::nullopt) {
        }
        std::vector<std::uint64_t> widthsAt; // where each byte begins, by the rule alone
        std::uint64_t at = 0;
        bool cr = false;
        for (const char c : bytes) {
            widthsAt.push_back(at);
            at += RenderedWidth(static_cast<unsigned char>(c), cr, hexInPlace);
            cr = c == '\r';
        }
        for (std::size_t i = 0; i < bytes.size();) {
            const std::size_t n = std::min<std::size_t>(bytes.size() - i, 1 + random() % 9);
            cut.Add(std::string_view(bytes).substr(i, n), {false, false, hexInPlace}, {}, std::nullopt, true);
            i += n;
        }
        // The text is as long as the rule says, and the raw capture gives back every byte.
        ASSERT_EQ(cut.Store().Size(), at);
        ASSERT_EQ(cut.Raw().Slice(0, cut.Raw().Size()), bytes);
        bool afterCr = false;
        EXPECT_EQ(cut.Store().Bytes(), RenderBytes(bytes, hexInPlace, afterCr));
        // Each received byte maps to where the rule puts it.
        for (std::size_t i = 0; i < bytes.size(); i += 7) {
            EXPECT_EQ(cut.LogOffsetOfRaw(i), widthsAt[i]) << "byte " << i;
        }
        // The spans kept chunk by chunk show what the whole log shown anew shows,
        // and what one chunk of it all shows.
        ReceiveLog whole;
        whole.SetOptions(all);
        while (whole.RestyleStep(1 << 20) == std::nullopt) {
        }
        whole.Add(bytes, {false, false, hexInPlace}, {}, std::nullopt, true);
        const std::string shown = cut.ShownText(0, cut.Store().Size());
        EXPECT_EQ(shown, whole.ShownText(0, whole.Store().Size()));
        cut.SetOptions({});
        cut.SetOptions(all);
        while (cut.RestyleStep(100) == std::nullopt) {
        }
        EXPECT_EQ(cut.ShownText(0, cut.Store().Size()), shown);
    }
}

TEST(ReceiveLog, ASwitchTickedAfterTheTextShowsTheWholeLogTheNewWay) {
    ReceiveLog log;
    const std::string line = "\x1b[0;32mI (29) boot: 23.5\xC2\xB0"
                             "C\x1b[0m\r\n";
    for (int i = 0; i < 3; ++i) {
        log.Add(line, {}, {}, std::nullopt, true);
    }
    log.Add("echoed \xC2\xB0\r\n", {}, {}, std::nullopt, false);
    const std::uint64_t size = log.Store().Size();
    EXPECT_EQ(log.ShownText(0, size).substr(0, 12), " [0;32mI (29") << "switches off: the bytes as rendered";

    log.SetOptions({true, true, false});
    std::optional<LogChange> done;
    int steps = 0;
    while (!(done = log.RestyleStep(16))) {
        log.Add("more\r\n", {}, {}, std::nullopt, true); // the log grows meanwhile
        ++steps;
    }
    EXPECT_GT(steps, 0) << "in steps";
    EXPECT_EQ(done->What, LogChange::Kind::Restyled);
    const std::string shown = log.ShownText(0, log.Store().Size());
    EXPECT_EQ(shown.substr(0, 66), "I (29) boot: 23.5\xC2\xB0"
                                   "C\r\nI (29) boot: 23.5\xC2\xB0"
                                   "C\r\nI (29) boot: 23.5\xC2\xB0"
                                   "C\r\n");
    EXPECT_NE(shown.find("echoed \xC2\xB0\r\nmore\r\n"), std::string::npos)
        << "echoed text too, and what came meanwhile";
    EXPECT_EQ(log.Store().Size(), size + steps * 6u) << "the log's bytes stay as they are";

    // Off again: the stored bytes as they are.
    log.SetOptions({});
    while (!log.RestyleStep(1 << 20)) {
    }
    EXPECT_EQ(log.ShownText(0, 12), " [0;32mI (29");
}

TEST(ReceiveLog, TheCaretStepsByShownCharacters) {
    ReceiveLog log;
    log.SetOptions({true, true, false});
    while (!log.RestyleStep(1 << 20)) {
    }
    log.Add("\x1b[0;32mI\xC2\xB0x\r\ny", {}, {}, std::nullopt, true);
    // Rendered: 7 hidden bytes, I, two blanks for the degree sign, x, CR LF, y.
    std::vector<std::uint64_t> forward{0};
    while (forward.back() < log.Store().Size()) {
        forward.push_back(log.NextShown(forward.back()));
    }
    EXPECT_EQ(forward, (std::vector<std::uint64_t>{0, 8, 10, 11, 13, 14}));
    std::vector<std::uint64_t> back{log.Store().Size()};
    while (back.back() > 0) {
        back.push_back(log.PreviousShown(back.back()));
    }
    // Back, before the letter and then before the sequence: both stand before the I on screen.
    EXPECT_EQ(back, (std::vector<std::uint64_t>{14, 13, 11, 10, 8, 7, 0}));
    EXPECT_EQ(log.ShownText(0, 8), "I") << "one step passes the hidden sequence and the letter";
}

TEST(ReceiveLog, AnEditMovesWhatFollowsAndTheViewIsDerivedAgainAroundIt) {
    ReceiveLog log;
    log.Add("\x1b[31mred\x1b[0m\r\n", {}, {}, std::nullopt, true);
    log.Add("\xC2\xB0"
            "C\r\n",
            {}, {}, std::nullopt, true);
    log.Edit(0, 0, "typed ");
    log.SetOptions({true, true, false});
    while (!log.RestyleStep(1 << 20)) {
    }
    EXPECT_EQ(log.ShownText(0, log.Store().Size()), "typed red\r\n\xC2\xB0"
                                                    "C\r\n");
    const LogChange cleared = log.Clear();
    EXPECT_EQ(cleared.What, LogChange::Kind::Cleared);
    EXPECT_EQ(log.Raw().Size(), 0u);
    log.Add("\x1b[1mok", {}, {}, std::nullopt, true);
    EXPECT_EQ(log.ShownText(0, log.Store().Size()), "ok");
}

} // namespace
} // namespace lintrel::test

namespace lintrel::test {
namespace {

using namespace terminal;

void ShowAnew(ReceiveLog& log, const ViewOptions& options) {
    log.SetOptions(options);
    while (log.Restyling() && !log.RestyleStep(1 << 20)) {
    }
}

TEST(ReceiveLog, AnEditInsideReceivedTextKeepsTheRestOfItsRunShownAndFound) {
    ReceiveLog log;
    ShowAnew(log, {true, false, false});
    for (int i = 0; i < 50; ++i) {
        log.Add("\x1b[32mgreen\x1b[0m line\r\n", {}, {}, std::nullopt, true);
    }
    const std::uint64_t size = log.Store().Size();
    log.Edit(size - 3, 1, ""); // a backspace in the last line
    log.Edit(19, 0, "typed");  // and a word typed at the end of the first (each line is 21 bytes)
    ShowAnew(log, {true, true, false});
    const std::string shown = log.ShownText(0, log.Store().Size());
    EXPECT_EQ(shown.find("[32m"), std::string::npos) << shown.substr(0, 80);
    EXPECT_EQ(shown.substr(0, 22), "green linetyped\r\ngreen");
    EXPECT_EQ(log.LogOffsetOfRaw(0), 0u) << "the received bytes before the edit are still found";
    EXPECT_EQ(log.LogOffsetOfRaw(25 * 21), 25u * 21 + 5) << "and those after it, moved by what was typed";
}

TEST(ReceiveLog, ARunThatStartsAfterANewStreamIsNotTakenForTheOneBefore) {
    ReceiveLog log;
    log.Add("x\r", {}, {}, std::nullopt, true);
    log.Restart(); // the port opened again: this LF ends no CR
    log.Add("\n\x1b[31mred\x1b[0m", {}, {}, std::nullopt, true);
    ShowAnew(log, {true, false, false});
    EXPECT_EQ(log.ShownText(0, log.Store().Size()), "x\r\n\r\nred");
    EXPECT_EQ(log.LogRangeOfRaw(3, 8), (std::pair<std::uint64_t, std::uint64_t>{5, 10}));
}

} // namespace
} // namespace lintrel::test
