// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminal/log/Find.h"
#include "terminal/log/LineClock.h"
#ifdef _WIN32
#include "tests/support/win32/Zone.h"
#else
#include "tests/support/posix/Zone.h"
#endif

#include <gtest/gtest.h>

namespace lintrel::terminal {
namespace {

using Offsets = std::vector<std::uint64_t>;

// Searches the whole log from scratch, in steps of the given budget, until Step returns false. The
// guard ends the loop after a million steps, so a search that never finishes fails the test
// instead of hanging it.
Offsets FindAll(const LogStore& log, const std::string& pattern, bool matchCase, std::uint64_t budget) {
    Finder finder;
    finder.Start(pattern, matchCase);
    for (int guard = 0; finder.Step(log, budget) && guard < 1000000; ++guard) {
    }
    return finder.Matches();
}

TEST(Find, FindsEveryMatchWhateverTheSliceSize) {
    LogStore log;
    log.Append("Error at boot\r\nno error here\r\nERRor\r\nerrerror");
    // The last line starts at 37 with "err", a match that fails before the real one at 40.
    const Offsets anyCase{0, 18, 30, 40};
    // Budgets below the pattern's five bytes make matches lie across several steps.
    for (const std::uint64_t budget : {1u, 2u, 3u, 7u, 1000u}) {
        SCOPED_TRACE(budget);
        EXPECT_EQ(FindAll(log, "error", false, budget), anyCase);
        EXPECT_EQ(FindAll(log, "error", true, budget), (Offsets{18, 40}));
        EXPECT_EQ(FindAll(log, "\r\n", true, budget), (Offsets{13, 28, 35}));
        EXPECT_EQ(FindAll(log, "rr", false, budget), (Offsets{1, 19, 31, 38, 41}));
    }
}

// The loops run Step until it has caught up with the log, and the same finder then goes on after
// each change.
TEST(Find, FollowsTheLogAsItGrowsAndAfterEdits) {
    LogStore log;
    Finder finder;
    finder.Start("abc", false);
    log.Append("xxab");
    while (finder.Step(log, 2)) {
    }
    EXPECT_TRUE(finder.Matches().empty());
    // The log is now "xxabcab": the match at 2 starts in the old chunk and ends in the new one.
    log.Append("cab"); // a match split between two chunks
    while (finder.Step(log, 2)) {
    }
    EXPECT_EQ(finder.Matches(), (Offsets{2}));
    log.Append("c");
    while (finder.Step(log, 2)) {
    }
    EXPECT_EQ(finder.Matches(), (Offsets{2, 5}));
    log.Replace(0, 3, ""); // "bcabc"
    // The finder has to be told where the log changed, since the matches it holds, 2 and 5, are
    // offsets into the old text.
    finder.Edited(0);
    while (finder.Step(log, 2)) {
    }
    EXPECT_EQ(finder.Matches(), (Offsets{2}));
    // The result is an index into Matches, not an offset: the only match lies at 2, before 3, so
    // the search wraps to index 0.
    EXPECT_EQ(finder.NextFrom(3), 0u); // wraps
    EXPECT_EQ(finder.PreviousBefore(2), 0u);
}

// Spaces between bytes and the case of the digits do not matter; an odd digit, a non-hex letter or
// blank input is refused with a message.
TEST(Find, HexBytes) {
    std::string error;
    EXPECT_EQ(ParseHexBytes("0D 0A", error), std::string("\r\n"));
    EXPECT_EQ(ParseHexBytes("0d0aFF", error), std::string("\r\n\xff"));
    for (const char* bad : {"0", "0D 0", "0G", "", "  "}) {
        EXPECT_FALSE(ParseHexBytes(bad, error)) << bad;
        EXPECT_FALSE(error.empty());
    }
}

TEST(LineClock, LinesStartWhereTheirFirstByteArrives) {
    // The flag says whether the chunk begins a line. The final break adds no start at 8, because
    // no byte of the next line has come yet.
    EXPECT_EQ(LineStartsIn("ab\r\ncd\r\n", true), (std::vector<std::size_t>{0, 4}));
    EXPECT_EQ(LineStartsIn("ab\r\ncd\r\n", false), (std::vector<std::size_t>{4}));
    EXPECT_EQ(LineStartsIn("\r\n\r\nx", true), (std::vector<std::size_t>{0, 2, 4}));
    EXPECT_EQ(LineStartsIn("", true), (std::vector<std::size_t>{}));

    LocaleSettings german;
    german.TimeSeparator = ":";
    german.DecimalSeparator = ",";
    EXPECT_EQ(LineTimeText(german, ((13 * 60 + 5) * 60 + 9) * 1000 + 42), "13:05:09,042 ");
    EXPECT_EQ(LineTimeText(LocaleSettings{}, 0), "00:00:00.000 ");
}

TEST(LineClock, ALineTimeIsTheLocalTimeOfDayOfItsRead) {
    using namespace std::chrono;
    const struct {
        const char* Zone;
        sys_time<milliseconds> At;
        std::uint32_t Expected;
    } cases[] = {
        {"XYZ-5:30", sys_days{2024y / March / 5} + 20h + 40min + 1s + 7ms,
         ((2 * 60 + 10) * 60 + 1) * 1000 + 7},
        {"XYZ+3", sys_days{2024y / March / 5} + 1h + 999ms, 22 * 3600 * 1000 + 999},
        {"UTC0", sys_days{2024y / March / 5} + 1h + 999ms, 3600 * 1000 + 999},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Zone);
        const test::ZoneForTest zone(c.Zone);
        EXPECT_EQ(LocalMsOfDay(c.At), c.Expected);
    }
}

TEST(LineClock, TimesStayWithTheirLinesThroughEdits) {
    // Each line gets the time its first byte came, not the time of the break before it.
    std::string log;
    LineTimes times;
    const std::pair<const char*, std::uint32_t> chunks[] = {
        {"one\r\n", 1000}, {"tw", 2000}, {"o\r\nthree", 3000}};
    for (const auto& [chunk, ms] : chunks) {
        // Must be worked out before the chunk is added, because it asks how the log ended until
        // then.
        const bool atStart = log.empty() || log.ends_with("\r\n");
        for (const std::size_t at : LineStartsIn(chunk, atStart)) {
            // Positions in the chunk become log offsets: "three" is at 3 in its chunk, and the log
            // already holds 7 bytes, so it goes in at 10.
            times.Add(log.size() + at, ms);
        }
        log += chunk;
    }
    EXPECT_EQ(times.TextWithTimes(log, {}), "00:00:01.000 one\r\n00:00:02.000 two\r\n00:00:03.000 three");

    times.Edited(0, 0, 2); // typed at the log's start: the first line keeps its time
    log.insert(0, "xx");
    // After "xx" the break lies at 5 and 6, so removing two characters there joins the lines.
    times.Edited(5, 2, 0); // "one"'s break removed: "two" joins it and loses its time
    log.erase(5, 2);
    EXPECT_EQ(times.TextWithTimes(log, {}), "00:00:01.000 xxonetwo\r\n00:00:03.000 three");
}

} // namespace
} // namespace lintrel::terminal

namespace lintrel::terminal {
namespace {

TEST(Finder, ShownTextIsFoundPastALongRunOfHiddenSequences) {
    ReceiveLog log;
    log.SetOptions({true, false, false});
    while (log.Restyling() && !log.RestyleStep(1 << 20)) {
    }
    std::string hidden;
    for (int i = 0; i < 20000; ++i) {
        hidden += "\x1b[K";
    }
    log.Add("a" + hidden + "b zzz target", {}, {}, std::nullopt, true);
    Finder finder;
    finder.Start("target", false, Finder::Mode::Shown);
    for (int guard = 0; finder.Step(log, 1 << 16) && guard < 100000; ++guard) {
    }
    EXPECT_EQ(finder.Matches().size(), 1u);
    log.Add(" more target", {}, {}, std::nullopt, true);
    for (int guard = 0; finder.Step(log, 1 << 16) && guard < 100000; ++guard) {
    }
    EXPECT_EQ(finder.Matches().size(), 2u) << "and the search goes on as the log grows";
}

} // namespace
} // namespace lintrel::terminal
