#include "terminal/Render.h"
#include "terminal/LogStore.h"

#include <gtest/gtest.h>

#include <vector>

namespace lintrel::test {
namespace {

using namespace terminal;

struct Switches {
    bool Clock = false, Hex = false, HexInPlace = false;
};

// The two log operations on a plain string, and on the receive log's store.
struct StringLog {
    std::string Text;
    void ExtendLastLine(std::string_view text) { terminal::ExtendLastLine(Text, text); }
    void AddLine(std::string_view line) { terminal::AddLine(Text, line); }
    std::string Bytes() const { return Text; }
};

// What the receive handler does to a log, with a fixed clock header.
template <class Log> void Receive(Log& log, std::string_view chunk, Switches s) {
    if (s.Clock) {
        log.AddLine(ClockHeader("D", "T"));
    }
    log.ExtendLastLine(RenderChunk(chunk, s.HexInPlace));
    if (s.Hex) {
        log.AddLine(HexPairs(chunk) + "\r\n");
    }
}

template <class Log> class LogOperations : public ::testing::Test {};
using LogKinds = ::testing::Types<StringLog, LogStore>;
TYPED_TEST_SUITE(LogOperations, LogKinds);

TEST(Render, ChunksRenderByTheByteRules) {
    struct Case {
        const char* name;
        std::string chunk;
        bool hexInPlace;
        std::string body;
    };
    const Case cases[] = {
        {"CR LF stays one break", "a\r\nb", false, "a\r\nb"},
        {"lone LF", "a\nb", false, "a\r\nb"},
        {"LF CR: a break each", "a\n\rb", false, "a\r\n\r\nb"},
        {"lone CR", "a\rb", false, "a\r\nb"},
        {"LF first", "\nb", false, "\r\nb"},
        {"CR first", "\rb", false, "\r\nb"},
        {"1 and 255 later: spaces", std::string("a\x01\xFF", 3), false, "a  "},
        {"1 and 255 later: hex", std::string("a\x01\xFF", 3), true, "a01FF"},
        {"1 first: as it is", std::string("\x01z", 2), true, std::string("\x01z", 2)},
        {"255 first: as it is", std::string("\xFFz", 2), false, std::string("\xFFz", 2)},
        {"zero first keeps its byte", std::string("\0z", 2), false, std::string("\0z", 2)},
        {"zero later", std::string("z\0", 2), true, "z00"},
        {"128 shows, 129 does not", std::string("a\x80\x81", 3), true, std::string("a\x80", 2) + "81"},
        {"31 and 32", std::string("a\x1F ", 3), true, "a1F "},
        {"127", std::string("a\x7F", 2), true, std::string("a\x7F", 2)},
        {"tab later", "a\tb", false, "a b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RenderChunk(c.chunk, c.hexInPlace), c.body);
    }
}

TEST(Render, HexPairs) {
    EXPECT_EQ(HexPairs("AB"), "41 42");
    EXPECT_EQ(HexPairs("A"), "41");
    EXPECT_EQ(HexPairs(""), "");
    EXPECT_EQ(HexPairs(std::string("\x00\xFF\x0a", 3)), "00 FF 0A");
}

TYPED_TEST(LogOperations, LogsGrowByTheTwoOperations) {
    struct Case {
        const char* name;
        std::string start;
        std::vector<std::string> chunks;
        Switches switches;
        std::string log;
    };
    const Case cases[] = {
        {"breaks go before the final break",
         "",
         {"hello\r\n", "world\r\n", "again\r\n"},
         {},
         "helloworld\r\nagain\r\n\r\n"},
        {"CR then LF across chunks", "", {"a\r", "\nb"}, {}, "a\r\nb\r\n"},
        {"CR LF in one chunk", "", {"a\r\nb"}, {}, "a\r\nb"},
        {"clock on an empty log", "", {"AB"}, {true, false, false}, "==========D/T==========\r\nAB\r\n"},
        {"clock after a line without a break",
         "xyz",
         {"AB"},
         {true, false, false},
         "xyz\r\n==========D/T==========AB\r\n"},
        {"hex lines", "", {"AB", "CD"}, {false, true, false}, "AB\r\n41 42CD\r\n43 44\r\n\r\n"},
        {"hex line of one byte", "", {"A"}, {false, true, false}, "A\r\n41\r\n"},
        {"hex line has the first byte too", "", {"\nA"}, {false, true, false}, "\r\nA\r\n0A 41\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TypeParam log;
        log.ExtendLastLine(c.start);
        for (const auto& chunk : c.chunks) {
            Receive(log, chunk, c.switches);
        }
        EXPECT_EQ(log.Bytes(), c.log);
    }
}

} // namespace
} // namespace lintrel::test
