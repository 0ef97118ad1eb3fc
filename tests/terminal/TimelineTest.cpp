// SPDX-License-Identifier: GPL-3.0-or-later
// The timeline of several ports: lines cut from chunks, ordered by the time
// their first byte was read, shown, found, saved and bounded; fed by real
// terminals over simulated devices.
#include "terminal/timeline/Timeline.h"
#include "../support/Patience.h"
#include "serial/sim/SimDevice.h"
#include "terminal/Terminal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lintrel::test {
namespace {

using namespace terminal;
using Clock = std::chrono::system_clock;
using std::chrono::milliseconds;

const Clock::time_point kT0 = Clock::time_point(std::chrono::hours(24 * 20000));
Clock::time_point At(int ms) {
    return kT0 + milliseconds(ms);
}

struct Row {
    std::string source;
    std::string text;
    int ms;
    bool operator==(const Row&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Row& r) {
    return out << "{" << r.source << ", \"" << r.text << "\", " << r.ms << "}";
}

std::vector<Row> Rows(const Timeline& t) {
    std::vector<Row> out;
    for (std::size_t i = 0; i < t.Size(); ++i) {
        out.push_back(
            {t.LineSourceName(i), std::string(t.LineBytes(i)),
             static_cast<int>(std::chrono::duration_cast<milliseconds>(t.LineTime(i) - kT0).count())});
    }
    return out;
}

// --- Two terminals on simulated devices feed one timeline ---

struct TwoPorts {
    TwoPorts() {
        for (const char* name : {"COM4", "COM5"}) {
            layer->AddPort(name);
            TerminalServices s;
            s.Devices = layer;
            s.Connection.TimeText = [] { return std::string("12:00:00"); };
            s.Connection.AccessHint = [](const std::string&) { return std::string(); };
            s.Connection.RetryTimer = [](bool) {};
            s.Connection.IsPseudoTerminal = [](const std::string&) { return false; };
            s.Connection.PtyLinkIdentity = [](const std::string&) { return std::string(); };
            s.OpenLogFile = [](const std::filesystem::path&, OpenMode, std::string& error, bool&) {
                error = "no files here";
                return std::unique_ptr<AppendFile>();
            };
            s.Post = [](std::function<void()>) {};
            s.SenderTimer = [](std::uint32_t) {};
            s.WorkDue = [] {};
            s.ClockHeader = [] { return std::string(); };
            s.MsOfDay = [](Clock::time_point) { return 0u; };
            s.Now = [] { return Clock::now(); };
            auto core = std::make_unique<Terminal>(loop, std::move(s));
            const std::uint32_t id = timeline.AddSource(name);
            core->OnLogBytes = [this, id](std::string_view bytes, Clock::time_point at) {
                timeline.Received(id, bytes, at);
                received += bytes.size();
            };
            core->Connection().OpenPressed(name, LineSettings{9600});
            cores.push_back(std::move(core));
        }
    }
    ~TwoPorts() { cores.clear(); }

    // Bytes arrive at a port; true once the timeline took them.
    bool Arrive(const char* port, const std::string& bytes) {
        const std::size_t want = received + bytes.size();
        layer->Port(port).Arrive(bytes);
        return loop.RunUntil([&] { return received == want; }, kPatience);
    }

    serial::PlainMainLoop loop;
    std::shared_ptr<serial::sim::SimDeviceLayer> layer = std::make_shared<serial::sim::SimDeviceLayer>();
    Timeline timeline;
    std::vector<std::unique_ptr<Terminal>> cores;
    std::size_t received = 0;
};

TEST(Timeline, TwoTerminalsLinesInReadOrderEachWithItsPort) {
    TwoPorts rig;
    const Clock::time_point before = Clock::now();
    ASSERT_TRUE(rig.Arrive("COM4", "boot A\r\n"));
    ASSERT_TRUE(rig.Arrive("COM5", "boot B\r\n"));
    // A line of COM4 begins, COM5 prints a whole line, then COM4's ends:
    // COM4's line began first, so it stays first.
    ASSERT_TRUE(rig.Arrive("COM4", "temp="));
    ASSERT_TRUE(rig.Arrive("COM5", "ack\r\n"));
    ASSERT_TRUE(rig.Arrive("COM4", "21.5\r\n"));
    const Clock::time_point after = Clock::now();

    const Timeline& t = rig.timeline;
    ASSERT_EQ(t.Size(), 4u);
    const std::vector<std::pair<std::string, std::string>> want = {
        {"COM4", "boot A"}, {"COM5", "boot B"}, {"COM4", "temp=21.5"}, {"COM5", "ack"}};
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(t.LineSourceName(i), want[i].first);
        EXPECT_EQ(t.LineText(i), want[i].second);
        EXPECT_FALSE(t.LineOpen(i));
        EXPECT_GE(t.LineTime(i) + std::chrono::milliseconds(1), before) << "the read's time, not a later one";
        EXPECT_LE(t.LineTime(i), after + std::chrono::milliseconds(1));
        if (i > 0) {
            EXPECT_LE(t.LineTime(i - 1), t.LineTime(i));
        }
    }
    EXPECT_EQ(t.LineSource(0), t.LineSource(2));
    EXPECT_NE(t.LineSource(0), t.LineSource(1));
}

// --- Cutting chunks into lines ---

TEST(Timeline, ChunksCutIntoLinesEachTimedByItsFirstByte) {
    struct Chunk {
        std::string bytes;
        int ms;
    };
    struct Case {
        const char* name;
        std::vector<Chunk> chunks;
        std::vector<Row> rows;
    };
    const std::vector<Case> cases = {
        {"LF, CR LF and a lone CR each end a line",
         {{"a\nb\r\nc\rd\r\n", 0}},
         {{"P", "a", 0}, {"P", "b", 0}, {"P", "c", 0}, {"P", "d", 0}}},
        {"empty lines stay",
         {{"\r\n\r\nx\n\n", 0}},
         {{"P", "", 0}, {"P", "", 0}, {"P", "x", 0}, {"P", "", 0}}},
        {"a CR LF split across chunks is one ending",
         {{"a\r", 0}, {"\nb\r\n", 5}},
         {{"P", "a", 0}, {"P", "b", 5}}},
        {"a line continued keeps its first time; later lines take the chunk's",
         {{"tem", 0}, {"p=1\r\nnext\r\nla", 7}, {"st\r\n", 9}},
         {{"P", "temp=1", 0}, {"P", "next", 7}, {"P", "last", 7}}},
        {"an unfinished line is shown", {{"x\r\npart", 0}}, {{"P", "x", 0}, {"P", "part", 0}}},
        {"the next line begins with its first byte, not with the last ending",
         {{"a\r\n", 0}, {"b\r\n", 4}},
         {{"P", "a", 0}, {"P", "b", 4}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Timeline t;
        const std::uint32_t p = t.AddSource("P");
        for (const Chunk& chunk : c.chunks) {
            t.Received(p, chunk.bytes, At(chunk.ms));
        }
        EXPECT_EQ(Rows(t), c.rows);
    }
}

TEST(Timeline, LinesInsertedByTimeWhenChunksComeOutOfOrder) {
    Timeline t;
    const std::uint32_t a = t.AddSource("A");
    const std::uint32_t b = t.AddSource("B");
    std::vector<TimelineChange> told;
    t.OnChanged = [&](const TimelineChange& change) { told.push_back(change); };

    t.Received(b, "b10\r\n", At(10));
    t.Received(b, "b20\r\n", At(20));
    t.Received(a, "a5\r\na5bis\r\n", At(5)); // read before both, reaching us after
    t.Received(a, "a20\r\n", At(20));        // a tie: after the line that came first
    t.Received(b, "b15 ", At(15));
    t.Received(b, "grows\r\n", At(30));

    EXPECT_EQ(Rows(t), (std::vector<Row>{{"A", "a5", 5},
                                         {"A", "a5bis", 5},
                                         {"B", "b10", 10},
                                         {"B", "b15 grows", 15},
                                         {"B", "b20", 20},
                                         {"A", "a20", 20}}));
    using K = TimelineChange::Kind;
    ASSERT_EQ(told.size(), 6u);
    EXPECT_EQ(told[2].What, K::Inserted);
    EXPECT_EQ(told[2].Index, 0u) << "both of A's early lines in one run at the front";
    EXPECT_EQ(told[2].Count, 2u);
    EXPECT_EQ(told[4].Index, 3u) << "b15 between b10 and b20";
    EXPECT_EQ(told[5].What, K::Grown);
    EXPECT_EQ(told[5].Index, 3u);
}

TEST(Timeline, AnEndlessLineIsCutAndEveryPieceKept) {
    Timeline t;
    const std::uint32_t p = t.AddSource("P");
    const std::string endless(Timeline::kMaxLineBytes * 2 + 10, 'x');
    t.Received(p, endless.substr(0, 100), At(0));
    t.Received(p, endless.substr(100) + "\r\nnext\r\n", At(3));
    ASSERT_EQ(t.Size(), 4u);
    std::string joined;
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(t.LineTime(i), At(0));
        joined += t.LineBytes(i);
    }
    EXPECT_EQ(joined, endless);
    EXPECT_EQ(t.LineBytes(3), "next");
    EXPECT_EQ(t.Bytes(), endless.size() + 4);
}

// --- Sources ---

TEST(Timeline, RenamedOrRemovedSourcesLinesKeepTheNameTheyHad) {
    Timeline t;
    const std::uint32_t a = t.AddSource("COM3");
    const std::uint32_t b = t.AddSource("COM4");
    EXPECT_EQ(t.ColourIndex(a), 0u);
    EXPECT_EQ(t.ColourIndex(b), 1u);
    t.Received(a, "one\r\nhalf", At(0));
    t.RenameSource(a, "COM7");
    t.Received(a, "two\r\n", At(1));
    t.Received(b, "b\r\n", At(2));
    t.RemoveSource(b);
    t.Received(b, "ignored\r\n", At(3));
    EXPECT_EQ(Rows(t), (std::vector<Row>{
                           {"COM3", "one", 0}, {"COM3", "half", 0}, {"COM7", "two", 1}, {"COM4", "b", 2}}));
    EXPECT_EQ(t.LineSource(2), a);
    EXPECT_EQ(t.Sources(), std::vector<std::uint32_t>{a});
    EXPECT_FALSE(t.HasSource(b));
    // A new source takes the colour the removed one left.
    const std::uint32_t c = t.AddSource("COM9");
    EXPECT_NE(c, b);
    EXPECT_EQ(t.ColourIndex(c), 1u);
}

// --- What a line shows ---

TEST(Timeline, ShownTextOfBytes) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"plain", "temp=21.5 OK", "temp=21.5 OK"},
        {"valid UTF-8 stays",
         "\xC2\xB0"
         "C \xE2\x82\xAC",
         "\xC2\xB0"
         "C \xE2\x82\xAC"},
        {"other high bytes by the code page", "\xB0\x80", "\xC2\xB0\xE2\x82\xAC"},
        {"a broken sequence: each byte by the code page", "\xE2\x82x", "\xC3\xA2\xE2\x80\x9Ax"},
        {"overlong UTF-8 is not UTF-8", "\xC0\xAF", "\xC3\x80\xC2\xAF"},
        {"the code page's undefined bytes shown as hex", "\x81\x9D", "<81><9D>"},
        {"controls shown as hex",
         std::string("a\x01"
                     "b\x7F\0",
                     5),
         "a<01>b<7F><00>"},
        {"a tab goes on to the next column of eight", "ab\tc\x01\td\t", "ab      c<01>   d       "},
        {"C1 control in UTF-8 as its bytes", "\xC2\x85", "<C2><85>"},
        {"CSI colours removed", "\x1B[1;31mred\x1B[0m!", "red!"},
        {"CSI with intermediates removed", "a\x1B[?25h\x1B[2 qb", "ab"},
        {"OSC ended by BEL or ST removed", "\x1B]0;title\x07x\x1B]2;t\x1B\\y", "xy"},
        {"an unfinished sequence at the end hidden", "ok\x1B[3", "ok"},
        {"a lone ESC at the end hidden", "ok\x1B", "ok"},
        {"another escape shown", "\x1B(B", "<1B>(B"},
        {"a broken CSI shows its ESC", "\x1B[1\x01m", "<1B>[1<01>m"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ShownLineText(c.bytes), c.shown);
    }
}

// --- Find ---

TEST(Timeline, FindForwardBackwardWrappingCaseAndShownLines) {
    Timeline t;
    const std::uint32_t a = t.AddSource("A");
    const std::uint32_t b = t.AddSource("B");
    t.Received(a, "error one\r\n", At(0));                // 0
    t.Received(b, "\x1B[31mERROR\x1B[0m two\r\n", At(1)); // 1: found in the shown text
    t.Received(a, "fine\r\n", At(2));                     // 2
    t.Received(a, "error, error\r\n", At(3));             // 3

    using M = TimelineMatch;
    EXPECT_EQ(t.Find("error", 0, 0, true, false), (M{0, 0, 5}));
    EXPECT_EQ(t.Find("error", 0, 1, true, false), (M{1, 0, 5}));
    EXPECT_EQ(t.Find("error", 1, 1, true, true), (M{3, 0, 5})) << "match case passes ERROR by";
    EXPECT_EQ(t.Find("error", 3, 1, true, false), (M{3, 7, 5}));
    EXPECT_EQ(t.Find("error", 3, 8, true, false), (M{0, 0, 5})) << "wraps round";
    EXPECT_EQ(t.Find("error", 3, 7, false, false), (M{3, 0, 5}));
    EXPECT_EQ(t.Find("error", 0, 0, false, false), (M{3, 7, 5})) << "wraps back";
    EXPECT_EQ(t.Find("error", 0, 3, false, false), (M{0, 0, 5}));
    EXPECT_EQ(t.Find("error", 0, 1, true, false, [&](std::size_t i) { return t.LineSource(i) != b; }),
              (M{3, 0, 5}))
        << "lines not shown are passed over";
    EXPECT_EQ(t.Find("missing", 0, 0, true, false), std::nullopt);
    EXPECT_EQ(t.Find("", 0, 0, true, false), std::nullopt);
    EXPECT_EQ(t.Find("fine", 2, 0, false, false), (M{2, 0, 4}))
        << "the start line's end, last when going back";
}

// --- Save ---

TEST(Timeline, SaveTextGivesTimeSourceAndShownTextPerLine) {
    Timeline t;
    const std::uint32_t a = t.AddSource("COM4");
    const std::uint32_t b = t.AddSource("/dev/ttyUSB0");
    t.Received(a, "\x1B[32mT=21\xB0\x1B[0m\r\n", At(1500));
    t.Received(b, "ok\x01\r\nhalf", At(2250));
    const auto time = [](Clock::time_point at) {
        return "day " + std::to_string(std::chrono::duration_cast<milliseconds>(at - kT0).count());
    };
    EXPECT_EQ(t.SaveText(time), "day 1500  COM4  T=21\xC2\xB0\r\n"
                                "day 2250  /dev/ttyUSB0  ok<01>\r\n"
                                "day 2250  /dev/ttyUSB0  half\r\n");
    EXPECT_EQ(t.SaveText(time, 1, 2), "day 2250  /dev/ttyUSB0  ok<01>\r\n");
    EXPECT_EQ(t.SaveText(time, 0, 3, [&](std::size_t i) { return t.LineSource(i) == a; }),
              "day 1500  COM4  T=21\xC2\xB0\r\n");
}

// --- The budget ---

TEST(Timeline, BudgetDropsTheOldestLinesAndTheirStore) {
    constexpr std::uint64_t kBudget = 64 * 1024;
    Timeline t(kBudget);
    const std::uint32_t a = t.AddSource("A");
    const std::uint32_t b = t.AddSource("B");
    std::uint64_t dropped = 0;
    t.OnChanged = [&](const TimelineChange& c) {
        if (c.What == TimelineChange::Kind::Dropped) {
            dropped += c.Count;
        }
    };
    // Megabytes through, several store blocks over, both sources and unfinished lines among them.
    int n = 0;
    for (; n < 40000; ++n) {
        const std::string line =
            "line " + std::to_string(n) + std::string(static_cast<std::size_t>(n % 50), '.');
        t.Received(n % 2 ? a : b, line.substr(0, 3), At(n));
        t.Received(n % 2 ? a : b, line.substr(3) + "\r\n", At(n));
    }
    EXPECT_LE(t.Bytes(), kBudget);
    EXPECT_GT(t.Bytes(), kBudget - 200);
    EXPECT_EQ(t.Dropped(), dropped);
    EXPECT_EQ(t.Dropped() + t.Size(), static_cast<std::uint64_t>(n));
    // What is left is the newest, every byte intact.
    std::uint64_t bytes = 0;
    for (std::size_t i = 0; i < t.Size(); ++i) {
        const int k = static_cast<int>(t.Dropped() + i);
        ASSERT_EQ(t.LineBytes(i),
                  "line " + std::to_string(k) + std::string(static_cast<std::size_t>(k % 50), '.'));
        ASSERT_EQ(t.LineSourceName(i), k % 2 ? "A" : "B");
        bytes += t.LineBytes(i).size();
    }
    EXPECT_EQ(bytes, t.Bytes());

    t.Clear();
    EXPECT_EQ(t.Size(), 0u);
    EXPECT_EQ(t.Bytes(), 0u);
    t.Received(a, "after\r\n", At(n));
    EXPECT_EQ(t.LineText(0), "after");
}

} // namespace
} // namespace lintrel::test
