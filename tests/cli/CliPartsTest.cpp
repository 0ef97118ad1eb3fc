// SPDX-License-Identifier: GPL-3.0-or-later
// The console program's pure parts: its command line and scripts, the keys
// typed at the console, what it shows of received bytes, and the names and
// ends of rotated logs.
#include "cli/ConsoleKeys.h"
#include "cli/ConsoleView.h"
#include "cli/EventLoop.h"
#include "cli/LogFiles.h"
#include "cli/LogRotation.h"
#include "cli/Options.h"

#include <gtest/gtest.h>

#include <thread>

namespace lintrel::test {
namespace {

using namespace cli;

std::vector<Step> Resolved(const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& files = {}) {
    const auto parsed = ParseCliOptions(args);
    EXPECT_TRUE(std::holds_alternative<CliOptions>(parsed)) << std::get<std::string>(parsed);
    auto steps =
        ResolveSteps(std::get<CliOptions>(parsed).Steps, [&](const std::string& path, std::string& text) {
            const auto it = files.find(path);
            if (it == files.end()) {
                text = "No such file or directory";
                return false;
            }
            text = it->second;
            return true;
        });
    EXPECT_TRUE(std::holds_alternative<std::vector<Step>>(steps)) << std::get<std::string>(steps);
    return std::get<std::vector<Step>>(std::move(steps));
}

std::string Error(const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& files = {}) {
    const auto parsed = ParseCliOptions(args);
    if (const auto* wrong = std::get_if<std::string>(&parsed)) {
        return *wrong;
    }
    const auto steps =
        ResolveSteps(std::get<CliOptions>(parsed).Steps, [&](const std::string& path, std::string& text) {
            const auto it = files.find(path);
            text = it == files.end() ? "No such file or directory" : it->second;
            return it != files.end();
        });
    return std::holds_alternative<std::string>(steps) ? std::get<std::string>(steps) : std::string();
}

TEST(CliOptions, TheLineLogAndKeysAreReadAsTheWindowReadsThem) {
    const auto parsed = ParseCliOptions({"ttyUSB0", "--baud", "115200 7E1 RTS/CTS", "--log=board.txt",
                                         "--raw", "--rotate-size", "10M", "--rotate-daily", "--escape", "A",
                                         "--enter", "crlf", "--backspace", "del"});
    ASSERT_TRUE(std::holds_alternative<CliOptions>(parsed)) << std::get<std::string>(parsed);
    const CliOptions& o = std::get<CliOptions>(parsed);
    EXPECT_EQ(o.Port, "ttyUSB0");
    EXPECT_EQ(terminal::LineSettingsText(o.Line), "115200 7E1 RTS/CTS");
    EXPECT_EQ(o.LogPath, "board.txt");
    EXPECT_TRUE(o.Raw);
    EXPECT_EQ(o.RotateBytes, 10u << 20);
    EXPECT_TRUE(o.RotateDaily);
    EXPECT_EQ(o.Escape, '\x01');
    EXPECT_EQ(o.Keys.Enter, terminal::LineEnding::CrLf);
    EXPECT_TRUE(o.Keys.BackspaceIsDelete);
    EXPECT_FALSE(o.Scripted());
}

TEST(CliOptions, MistakesAreNamed) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"ttyS0", "--frobnicate"}, "Unknown option 'frobnicate'"},
        {{"ttyS0", "--baud"}, "Option 'baud' needs a value"},
        {{"ttyS0", "--baud", "9600 9N1"}, "data bits"},
        {{}, "No port given"},
        {{"ttyS0", "ttyS1"}, "One port at a time"},
        {{"ttyS0", "--break", "-5"}, "Unknown option '-5'"},
        {{"ttyS0", "--rotate-size", "10X"}, "takes a size"},
        {{"ttyS0", "--rotate-daily"}, "Rotation needs a log"},
        {{"ttyS0", "--escape", "1"}, "takes a letter"},
        {{"ttyS0", "--send-hex", "4G"}, "--send-hex: "},
        {{"ttyS0", "--send-escapes", "\\q"}, "--send-escapes: "},
        {{"ttyS0", "--expect", "(unclosed"}, "Bad regular expression '(unclosed'"},
        {{"ttyS0", "--timeout", "soon"}, "takes a time in seconds"},
        {{"ttyS0", "--dtr", "maybe"}, "takes on or off"},
        {{"ttyS0", "--set-baud", "fast"}, "--set-baud: "},
        {{"ttyS0", "--ending", "semicolon"}, "Unknown line ending"},
        {{"ttyS0", "--script", "missing.txt"},
         "Cannot read the script missing.txt: No such file or directory"},
    };
    for (const auto& [args, wanted] : cases) {
        SCOPED_TRACE(wanted);
        EXPECT_NE(Error(args).find(wanted), std::string::npos) << Error(args);
    }
    // The window's own words for a wrong line: the same notation, the same messages.
    const auto line = terminal::ParseLineSettings("9600 9N1");
    ASSERT_TRUE(std::holds_alternative<std::string>(line));
    EXPECT_EQ(Error({"ttyS0", "--baud", "9600 9N1"}), "--baud: " + std::get<std::string>(line));
}

TEST(CliSteps, TheCommandLineAndScriptFilesGiveTheSameStepsInOrder) {
    const std::string script = "# boot the board\n"
                               "expect \"=> \"\r\n"
                               "\n"
                               "ending cr\n"
                               "send version\n"
                               "send-hex 01 0x02\n"
                               "timeout 2.5\n"
                               "expect ^v\\d+\n"
                               "break 100\n"
                               "dtr off\n"
                               "baud 115200 8N1\n"
                               "log-raw boot.bin\n"
                               "sleep 250ms\n"
                               "send-file --ymodem \"fw image.bin\"\n"
                               "log off\n";
    const auto steps = Resolved({"ttyS0", "--send-escapes", "\\r", "--script", "boot.txt", "--send", "reset"},
                                {{"boot.txt", script}});
    ASSERT_EQ(steps.size(), 13u);
    EXPECT_EQ(std::get<SendStep>(steps[0]).Bytes, "\r");
    EXPECT_EQ(std::get<ExpectStep>(steps[1]).Pattern, "=> ");
    EXPECT_EQ(std::get<ExpectStep>(steps[1]).Timeout, Ms(10'000));
    EXPECT_EQ(std::get<SendStep>(steps[2]).Bytes, "version\r");
    EXPECT_EQ(std::get<SendStep>(steps[3]).Bytes, std::string("\x01\x02\r"));
    EXPECT_EQ(std::get<ExpectStep>(steps[4]).Timeout, Ms(2500));
    EXPECT_TRUE(std::regex_search(std::string("boot\r\nv12 ok"), std::get<ExpectStep>(steps[4]).Regex));
    EXPECT_EQ(std::get<BreakStep>(steps[5]).Ms, 100u);
    EXPECT_FALSE(std::get<LineStep>(steps[6]).Raised);
    EXPECT_TRUE(std::get<LineStep>(steps[6]).Dtr);
    EXPECT_EQ(std::get<BaudStep>(steps[7]).Settings.BaudRate, 115200u);
    EXPECT_TRUE(std::get<LogStep>(steps[8]).Raw);
    EXPECT_EQ(std::get<SleepStep>(steps[9]).Time, Ms(250));
    EXPECT_EQ(std::get<SendFileStep>(steps[10]).Path, "fw image.bin");
    EXPECT_EQ(std::get<SendFileStep>(steps[10]).Way, terminal::Sender::Way::Ymodem);
    EXPECT_TRUE(std::get<LogStep>(steps[11]).Path.empty());
    // What the script's settings left stays for the command line after it.
    EXPECT_EQ(std::get<SendStep>(steps[12]).Bytes, "reset\r");
}

TEST(CliSteps, AScriptsMistakeNamesItsFileAndLine) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"send a\nsned b\n", "boot.txt line 2: Unknown step 'sned'"},
        {"\n\nexpect\n", "boot.txt line 3: 'expect' needs an argument"},
        {"send-hex 0G\n", "boot.txt line 1: "},
        {"send-file --zmodem x\n", "boot.txt line 1: Unknown way to send a file '--zmodem'"},
        {"break 0\n", "boot.txt line 1: 'break' takes its length"},
        {"send \"unterminated\n", "boot.txt line 1: the argument in quotes has no closing quote"},
    };
    for (const auto& [text, wanted] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Error({"ttyS0", "--script", "boot.txt"}, {{"boot.txt", text}}).rfind(wanted, 0), 0u)
            << Error({"ttyS0", "--script", "boot.txt"}, {{"boot.txt", text}});
    }
}

TEST(CliSteps, TimesAndSizes) {
    EXPECT_EQ(ParseDuration("2"), Ms(2000));
    EXPECT_EQ(ParseDuration("1.5s"), Ms(1500));
    EXPECT_EQ(ParseDuration("250ms"), Ms(250));
    for (const char* bad : {"", "s", "-1", "1e400", "ten", "1.5 s"}) {
        EXPECT_EQ(ParseDuration(bad), std::nullopt) << bad;
    }
    EXPECT_EQ(ParseSize("512k"), 512u << 10);
    EXPECT_EQ(ParseSize("2G"), 2ull << 30);
    for (const char* bad : {"", "0", "k", "99999999999999999999", "20000000000G"}) {
        EXPECT_EQ(ParseSize(bad), std::nullopt) << bad;
    }
}

TEST(ConsoleKeys, KeysGoAsTheWindowsKeyMapSendsThemAndCommandsFollowTheEscapeKey) {
    using K = KeyAction::Kind;
    struct Case {
        const char* name;
        std::vector<std::string> reads;
        std::vector<KeyAction> actions;
        terminal::KeyOptions keys = {};
    };
    const std::vector<Case> cases = {
        {"text and Enter", {"ls\r"}, {{K::Bytes, "ls\r", 0}}},
        {"Enter as set", {"\r"}, {{K::Bytes, "\r\n", 0}}, {terminal::LineEnding::CrLf, false}},
        {"Backspace as the window sends it", {"\x7F"}, {{K::Bytes, "\x08", 0}}},
        {"Backspace as DEL", {"\x7F"}, {{K::Bytes, "\x7F", 0}}, {terminal::LineEnding::Cr, true}},
        {"cursor keys in application mode", {"\x1BOA\x1BOD"}, {{K::Bytes, "\x1B[A\x1B[D", 0}}},
        {"Home and End, however sent", {"\x1B[1~\x1BOF\x1B[8~"}, {{K::Bytes, "\x1B[H\x1B[F\x1B[F", 0}}},
        {"a sequence cut between reads", {"a\x1B[", "5~"}, {{K::Bytes, "a", 0}, {K::Bytes, "\x1B[5~", 0}}},
        {"other sequences pass as they are", {"\x1B[15~\x1B[1;5C"}, {{K::Bytes, "\x1B[15~\x1B[1;5C", 0}}},
        {"Alt+x: ESC then the key", {"\x1Bx"}, {{K::Bytes, "\x1Bx", 0}}},
        {"control bytes pass",
         {std::string("\x03\x00\x1A", 3)},
         {{K::Bytes, std::string("\x03\x00\x1A", 3), 0}}},
        {"a command", {"ab\x14q"}, {{K::Bytes, "ab", 0}, {K::Command, "", 'q'}}},
        {"the command key cut from its command", {"\x14", "h"}, {{K::Command, "", 'h'}}},
        {"the command key twice sends it", {"\x14\x14"}, {{K::Bytes, "\x14", 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConsoleKeys keys('\x14', c.keys);
        std::vector<KeyAction> got;
        for (const std::string& read : c.reads) {
            for (KeyAction& a : keys.Feed(read)) {
                got.push_back(std::move(a));
            }
        }
        EXPECT_FALSE(keys.Holding());
        EXPECT_EQ(got, c.actions);
    }
    // A lone Escape is held until the console is quiet, then sent.
    ConsoleKeys keys('\x14', {});
    EXPECT_TRUE(keys.Feed("\x1B").empty());
    EXPECT_TRUE(keys.Holding());
    EXPECT_EQ(keys.Flush(), (std::vector<KeyAction>{{K::Bytes, "\x1B", 0}}));
    EXPECT_EQ(EscapeName('\x14'), "Ctrl+T");
}

TEST(ConsoleView, BytesPassAsTheyAreOrInHexWithATimeOnEachLine) {
    ConsoleView view;
    EXPECT_EQ(view.Show("\x1B[31mred\x1B[0m\r\nnext", "T "), "\x1B[31mred\x1B[0m\r\nnext");
    // Switching ends the line under way first.
    EXPECT_EQ(view.SetTimes(true), "\r\n");
    EXPECT_EQ(view.Show("a\nb", "10:00:00.001 "), "10:00:00.001 a\n10:00:00.001 b");
    EXPECT_EQ(view.Show("c\n", "10:00:00.002 "), "c\n");
    EXPECT_EQ(view.Show("d", "10:00:00.003 "), "10:00:00.003 d");
    EXPECT_EQ(view.SetTimes(false), "\r\n");
    EXPECT_EQ(view.SetHex(true), "");
    EXPECT_EQ(view.Show("AB\n", ""), "41 42 0A\r\n");
    EXPECT_EQ(view.Show(std::string(17, 'x'), ""), "78 78 78 78 78 78 78 78 78 78 78 78 78 78 78 78\r\n78 ");
    EXPECT_EQ(view.SetTimes(true), "\r\n");
    EXPECT_EQ(view.Show(std::string("\x00\xFF", 2), "T "), "T 00 FF ");
}

TEST(LogRotation, FilesAreNamedByTheirStartAndEndAtTheSizeOrTheDay) {
    std::tm t{};
    t.tm_year = 127;
    t.tm_mon = 0;
    t.tm_mday = 4;
    t.tm_hour = 9;
    t.tm_min = 5;
    t.tm_sec = 2;
    EXPECT_EQ(DatedLogName("/var/log/board.txt", t, 7), "/var/log/board-2027-01-04_090502.007.txt");
    EXPECT_EQ(DatedLogName("logs.d/board", t, 0), "logs.d/board-2027-01-04_090502.000");
    EXPECT_EQ(DatedLogName("C:\\logs\\a.b.bin", t, 999), "C:\\logs\\a.b-2027-01-04_090502.999.bin");
    // Names sort as the files were begun.
    std::tm later = t;
    later.tm_min = 6;
    EXPECT_LT(DatedLogName("b.txt", t, 999), DatedLogName("b.txt", later, 0));
    EXPECT_EQ(DayNumber(t), 20270104);
    // The milliseconds of the moment itself, three digits whatever the clock counts in.
    const auto at = std::chrono::system_clock::time_point(std::chrono::seconds(1'798'794'302)) +
                    std::chrono::milliseconds(7) + std::chrono::microseconds(999);
    EXPECT_EQ(DatedLogName("b.txt", at, t), "b-2027-01-04_090502.007.txt");

    const Rotation size{1000, false}, daily{0, true};
    EXPECT_FALSE(RotationDue(size, 999, 1, 1));
    EXPECT_TRUE(RotationDue(size, 1000, 1, 1));
    EXPECT_FALSE(RotationDue(daily, 10, 20270104, 20270104));
    EXPECT_TRUE(RotationDue(daily, 10, 20270104, 20270105));
    EXPECT_FALSE(RotationDue(daily, 0, 20270104, 20270105)); // an empty file is not ended for a new one
}

TEST(TimedLog, EachLineGetsItsChunksTime) {
    TimedLog log;
    log.Add("one\r\ntw", "[1] ");
    log.Add("o\r\n", "[2] ");
    log.Add("three\r\nfour\r\n", "[3] ");
    EXPECT_EQ(log.Slice(0, log.Size()), "[1] one\r\n[1] two\r\n[3] three\r\n[3] four\r\n");
}

TEST(CliEventLoop, TimersAndWorkFromOtherThreadsTakeTurnsInOrder) {
    EventLoop loop;
    int spins = 0, fired = 0;
    EventLoop::Timer busy(loop, [&] { ++spins; }); // always due: must not hold up the rest
    busy.Start(std::chrono::milliseconds(0), true);
    EventLoop::Timer stopped(loop, [&] { ADD_FAILURE() << "a stopped timer fired"; });
    stopped.Start(std::chrono::milliseconds(1));
    stopped.Stop();
    EventLoop::Timer once(loop, [&] { ++fired; });
    once.Start(std::chrono::milliseconds(5));
    std::vector<int> order;
    std::thread poster([&] {
        for (int i = 0; i < 100; ++i) {
            loop.Post([&order, i] { order.push_back(i); });
        }
    });
    EXPECT_TRUE(loop.RunUntil([&] { return order.size() == 100 && fired == 1; }, std::chrono::seconds(60)));
    poster.join();
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(order[static_cast<std::size_t>(i)], i);
    }
    EXPECT_GT(spins, 0);
    EXPECT_FALSE(once.Active());
    EXPECT_TRUE(busy.Active());
}

} // namespace
} // namespace lintrel::test
