// SPDX-License-Identifier: GPL-3.0-or-later
// One terminal without widgets: the simulated device's bytes through the
// engine into the core, and where each chunk goes (a transfer, the plot,
// the log and its line times, both Auto Save files).
#include "terminal/Terminal.h"
#include "../support/Patience.h"
#include "../support/ScriptedFile.h"
#include "serial/sim/SimDevice.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>

namespace lintrel::test {
namespace {

using namespace terminal;
using Clock = std::chrono::system_clock;

std::uint32_t MsOf(Clock::time_point at) {
    return static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count() % 86'400'000);
}

struct CoreRig {
    CoreRig() {
        layer->AddPort("COM4");
        TerminalServices s;
        s.Devices = layer;
        s.Connection.Ports = nullptr;
        s.Connection.TimeText = [] { return std::string("12:00:00"); };
        s.Connection.AccessHint = [](const std::string&) { return std::string(); };
        s.Connection.RetryTimer = [](bool) {};
        s.Connection.IsPseudoTerminal = [](const std::string&) { return false; };
        s.Connection.PtyLinkIdentity = [](const std::string&) { return std::string(); };
        s.OpenLogFile = [this](const std::filesystem::path& path, OpenMode, std::string&, bool& exists) {
            exists = false;
            return std::make_unique<ScriptedFile>(path.extension() == ".bin" ? rawFile : textFile);
        };
        s.Post = [this](std::function<void()> later) {
            std::lock_guard lock(mutex);
            posted.push_back(std::move(later));
        };
        s.SenderTimer = [](std::uint32_t) {};
        s.WorkDue = [] {};
        s.ClockHeader = [] { return std::string("==clock==\r\n"); };
        s.MsOfDay = MsOf;
        s.Now = [] { return Clock::now(); };
        core = std::make_unique<Terminal>(loop, std::move(s));
        core->OnPlotBytes = [this](std::string_view bytes, double seconds) {
            plotted += bytes;
            plotTimes.push_back(seconds);
        };
        core->Connection().OpenPressed("COM4", LineSettings{9600});
    }
    ~CoreRig() { core.reset(); }

    bool RunUntil(const std::function<bool()>& condition) {
        return loop.RunUntil(
            [&] {
                std::vector<std::function<void()>> due;
                {
                    std::lock_guard lock(mutex);
                    due.swap(posted);
                }
                for (auto& f : due) {
                    f();
                }
                return condition();
            },
            kPatience);
    }
    std::string Log() const { return core->Log().Store().Bytes(); }
    serial::sim::SimPort& Port() { return layer->Port("COM4"); }

    serial::PlainMainLoop loop;
    std::shared_ptr<serial::sim::SimDeviceLayer> layer = std::make_shared<serial::sim::SimDeviceLayer>();
    std::shared_ptr<Script> textFile = std::make_shared<Script>();
    std::shared_ptr<Script> rawFile = std::make_shared<Script>();
    std::mutex mutex;
    std::vector<std::function<void()>> posted;
    std::unique_ptr<Terminal> core;
    std::string plotted;
    std::vector<double> plotTimes;
};

TEST(Terminal, EachChunkGoesToThePlotTheLogItsTimesAndBothAutoSaves) {
    struct Case {
        const char* name;
        RxSwitches switches;
        bool lineTimes;
        std::vector<std::string> chunks;
        std::string log;
    };
    const std::vector<Case> cases = {
        {"plain", {}, false, {"temp:21.5\r\n", "temp:21.6\r\n"}, "temp:21.5\r\ntemp:21.6\r\n"},
        {"bytes by the rule", {false, false, true}, false, {std::string("a\x01\xFF\n", 4)}, "a01FF\r\n"},
        {"clock header", {true, false, false}, false, {"AB"}, "==clock==\r\nAB"},
        {"hex line", {false, true, false}, false, {"AB"}, "AB\r\n41 42\r\n"},
        {"line times take the header's place", {true, false, false}, true, {"x\r\ny\r\n"}, "x\r\ny\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CoreRig rig;
        rig.core->SetSwitches(c.switches);
        rig.core->SetLineTimes(c.lineTimes);
        ASSERT_TRUE(rig.core->TextAutoSave().Start("log.txt", OpenMode::CreateNew));
        ASSERT_TRUE(rig.core->RawAutoSave().Start("log.bin", OpenMode::CreateNew));
        std::string sent;
        const Clock::time_point before = Clock::now();
        for (const std::string& chunk : c.chunks) {
            rig.Port().Arrive(chunk);
            sent += chunk;
            ASSERT_TRUE(rig.RunUntil([&] { return rig.core->Log().Raw().Size() == sent.size(); }));
        }
        const Clock::time_point after = Clock::now();
        EXPECT_EQ(rig.Log(), c.log);
        EXPECT_EQ(rig.core->Log().Raw().Slice(0, sent.size()), sent);
        EXPECT_EQ(rig.plotted, sent);
        for (const double t : rig.plotTimes) {
            EXPECT_GE(t, std::chrono::duration<double>(before.time_since_epoch()).count() - 0.001);
            EXPECT_LE(t, std::chrono::duration<double>(after.time_since_epoch()).count() + 0.001);
        }
        if (c.lineTimes) {
            const auto first = rig.core->Log().Times().At(0);
            ASSERT_TRUE(first.has_value()) << "a time on the first line";
            EXPECT_GE(*first + 1, MsOf(before)); // the read's, between the send and the delivery
            EXPECT_LE(*first, MsOf(after) + 1);
            EXPECT_TRUE(rig.core->Log().Times().At(3).has_value()) << "and on the second";
        }
        // Both files follow: the log as shown in text, and the bytes as they came.
        ASSERT_TRUE(rig.RunUntil([&] {
            return rig.textFile->Locked([&] { return rig.textFile->data; }) == c.log &&
                   rig.rawFile->Locked([&] { return rig.rawFile->data; }) == sent;
        }));
    }
}

TEST(Terminal, CountsTheBytesBothWaysSinceOpenAcrossAReconnect) {
    CoreRig rig;
    rig.Port().Arrive("12345");
    ASSERT_TRUE(rig.RunUntil([&] { return rig.core->ReceivedCount() == 5; }));
    ASSERT_TRUE(rig.core->Send("abc"));
    EXPECT_EQ(rig.core->SentCount(), 3u);

    rig.Port().Unplug();
    ASSERT_TRUE(rig.RunUntil([&] { return rig.core->Connection().State() == SessionState::Waiting; }));
    rig.layer->AddPort("COM4"); // plugged back in
    rig.core->Connection().RetryTick();
    ASSERT_TRUE(rig.RunUntil([&] { return rig.core->Connection().State() == SessionState::Open; }));
    EXPECT_EQ(rig.core->ReceivedCount(), 5u) << "counted since Open, across the reconnect";
    EXPECT_EQ(rig.core->SentCount(), 3u);
    rig.Port().Arrive("67");
    ASSERT_TRUE(rig.RunUntil([&] { return rig.core->ReceivedCount() == 7; }));

    rig.core->Connection().ClosePressed();
    rig.core->Connection().OpenPressed("COM4", LineSettings{9600});
    EXPECT_EQ(rig.core->ReceivedCount(), 0u) << "a new Open counts afresh";
    EXPECT_EQ(rig.core->SentCount(), 0u);
}

TEST(Terminal, ATransferHearsTheReceiverInsteadOfTheLog) {
    const auto path = std::filesystem::path(::testing::TempDir()) / "lintrel-core-transfer.bin";
    std::ofstream(path, std::ios::binary) << std::string(200, 'x');
    {
        CoreRig rig;
        rig.Port().Arrive("before\r\n");
        ASSERT_TRUE(rig.RunUntil([&] { return rig.Log() == "before\r\n"; }));
        ASSERT_EQ(rig.core->Transmitter().SendFile(path, Sender::Way::Xmodem), "");
        rig.Port().Arrive("C"); // the receiver asks for the first block
        ASSERT_TRUE(rig.RunUntil([&] { return rig.Port().Written().size() >= 133; })) << "block 1 went out";
        rig.Port().Arrive("\x06"); // and takes it
        ASSERT_TRUE(rig.RunUntil([&] { return rig.Port().Written().size() >= 2 * 133; }))
            << "block 2 went out";
        EXPECT_EQ(rig.Log(), "before\r\n") << "the receiver's answers are not log text";
        EXPECT_EQ(rig.plotted, "before\r\n");
        rig.core->Transmitter().Cancel();
    }
    std::error_code
        ignored; // the terminal, and the file it read, are gone first (Windows keeps an open file)
    std::filesystem::remove(path, ignored);
}

TEST(Terminal, EchoedTextAndTheUsersEditsGoIntoTheLogButNotTheRawCapture) {
    CoreRig rig;
    rig.core->SetLocalEcho(true);
    ASSERT_TRUE(rig.core->Send("AT\r"));
    rig.Port().Arrive("OK\r\n");
    ASSERT_TRUE(rig.RunUntil([&] { return rig.core->Log().Raw().Size() == 4; }));
    EXPECT_EQ(rig.Log(), "AT\r\nOK\r\n");
    rig.core->EditLog(0, 2, "ATI");
    EXPECT_EQ(rig.Log(), "ATI\r\nOK\r\n");
    EXPECT_EQ(rig.core->Log().Raw().Slice(0, 4), "OK\r\n");
    rig.core->ClearLog();
    EXPECT_EQ(rig.Log(), "");
    EXPECT_EQ(rig.core->Log().Raw().Size(), 0u);
}

} // namespace
} // namespace lintrel::test
