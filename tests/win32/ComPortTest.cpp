// SPDX-License-Identifier: GPL-3.0-or-later
// The engine on the native Windows backend, through a real COM port: under
// Wine, COM5 is a Linux pty whose far end the tests drive (Peer).
#include "../support/Recorder.h"
#include "Peer.h"

#include <atomic>
#include <cstdio>
#include <thread>

namespace lintrel::test {
namespace {

using namespace serial;
using namespace std::chrono_literals;

struct ComRig {
    ComRig() {
        peer.Flush();
        comm.SetCommName("COM5");
        UseWindowSettings(comm);
        rec.Attach(comm);
    }
    bool RunUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout = kPatience) {
        return loop.RunUntil(pred, timeout);
    }

    Peer peer;
    PlainMainLoop loop;
    TComm comm{loop};
    Recorder rec;
};

TEST(ComPort, AllByteValuesCrossBothWaysUnchanged) {
    ComRig rig;
    ASSERT_EQ(OpenError(rig.comm), "");
    const std::string bytes = AllBytes();
    rig.peer.Send(bytes);
    ASSERT_TRUE(rig.RunUntil([&] { return rig.rec.Bytes.size() >= bytes.size(); }));
    EXPECT_EQ(rig.rec.Bytes, bytes);
    ASSERT_TRUE(rig.comm.SendData(reinterpret_cast<const std::uint8_t*>(bytes.data()), 256));
    EXPECT_EQ(rig.peer.Receive(256), bytes);
    EXPECT_EQ(rig.rec.Count("hangup"), 0);
}

TEST(ComPort, ChunksEndAfterTwentyMillisecondsOfQuietOrAt2048Bytes) {
    ComRig rig;
    ASSERT_EQ(OpenError(rig.comm), "");
    ASSERT_TRUE(rig.RunUntil([&] { return rig.rec.Count("txempty") == 1; }));
    rig.peer.Send(std::string(5000, 'x'));
    ASSERT_TRUE(rig.RunUntil([&] { return rig.rec.Bytes.size() >= 5000; }));
    // The peer's pty takes the burst in parts, and a busy machine may let the
    // line fall quiet between them: what holds is that the bytes come whole,
    // no chunk is longer than a read, and one already queued fills a read.
    ASSERT_FALSE(rig.rec.ChunkSizes.empty());
    EXPECT_EQ(rig.rec.ChunkSizes.front(), 2048u);
    for (std::size_t size : rig.rec.ChunkSizes) {
        EXPECT_LE(size, 2048u);
    }
    EXPECT_EQ(rig.rec.Bytes, std::string(5000, 'x'));

    rig.rec.ChunkSizes.clear();
    rig.peer.Send("12345");
    ASSERT_TRUE(rig.RunUntil([&] { return rig.rec.Bytes.size() >= 5005; }));
    rig.loop.RunFor(60ms);
    EXPECT_EQ(rig.rec.ChunkSizes, std::vector<std::size_t>{5}) << "a short burst is one chunk";
}

// Windows has no clock from a read's first byte: the limit stands in the
// total time-out, and an idle line gives reads that finish empty.
TEST(ComPort, ASlowSteadyStreamIsShownWhileItLastsAndAnIdleLineCostsNothingVisible) {
    ComRig rig;
    ASSERT_EQ(OpenError(rig.comm), "");
    ASSERT_TRUE(rig.RunUntil([&] { return rig.rec.Count("txempty") == 1; }));
    rig.loop.RunFor(300ms); // idle: empty reads come and go unseen
    EXPECT_TRUE(rig.rec.ChunkSizes.empty());
    std::size_t seenWhileSending = 0;
    for (int i = 0; i < 40; ++i) {
        rig.peer.Send("s");
        rig.loop.RunFor(10ms);
        seenWhileSending = rig.rec.Bytes.size();
    }
    ASSERT_TRUE(rig.RunUntil([&] { return rig.rec.Bytes.size() == 40; }));
    EXPECT_GT(seenWhileSending, 0u) << "bytes showed while the stream went on";
    EXPECT_EQ(rig.rec.Bytes, std::string(40, 's'));
    EXPECT_EQ(rig.rec.Count("hangup"), 0);
}

TEST(ComPort, AMegabyteBurstArrivesCompleteInOrder) {
    ComRig rig;
    ASSERT_EQ(OpenError(rig.comm), "");
    std::string burst(1 << 20, '\0');
    for (std::size_t i = 0; i < burst.size(); ++i) {
        burst[i] = static_cast<char>((i * 31 + i / 4096) & 0xFF);
    }
    rig.peer.Send(burst);
    ASSERT_TRUE(rig.RunUntil([&] { return rig.rec.Bytes.size() >= burst.size(); }, 120s))
        << rig.rec.Bytes.size() << " bytes arrived";
    EXPECT_TRUE(rig.rec.Bytes == burst) << "bytes lost, reordered or changed";
    for (std::size_t size : rig.rec.ChunkSizes) {
        ASSERT_LE(size, 2048u);
    }
    EXPECT_EQ(rig.rec.Count("hangup"), 0);
}

TEST(ComPort, ClosingDuringTrafficReturnsAndOpenCloseOpenWorks) {
    ComRig rig;
    ASSERT_EQ(OpenError(rig.comm), "");
    std::string big(60000, 'w');
    rig.comm.SendData(reinterpret_cast<const std::uint8_t*>(big.data()), 60000); // nobody reads it
    rig.peer.Send(std::string(200000, 'q'));
    ASSERT_TRUE(rig.RunUntil([&] { return rig.rec.Bytes.size() > 10000; }));
    const auto start = std::chrono::steady_clock::now();
    rig.comm.Close();
    // Only a hang reaches this bound: Close itself is limited to three seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - start, TComm::kCloseLimit + 10s);
    EXPECT_FALSE(rig.comm.IsOpen());
    if (!rig.comm.CloseNote().empty()) {
        // The driver kept an operation past the limit: the port follows once it lets go.
        std::printf("Close: %s\n", rig.comm.CloseNote().c_str());
        ASSERT_TRUE(WaitForBackgroundCloses(60s));
    }

    rig.loop.RunFor(30ms);
    rig.peer.Flush();
    const auto before = rig.rec.Count("txempty");
    ASSERT_EQ(OpenError(rig.comm), "");
    ASSERT_TRUE(rig.RunUntil([&] { return rig.rec.Count("txempty") == before + 1; })) << "a fresh writer";
    rig.rec.Bytes.clear();
    rig.peer.Send("fresh");
    ASSERT_TRUE(rig.RunUntil([&] { return rig.rec.Bytes.find("fresh") != std::string::npos; }));
    ASSERT_TRUE(rig.comm.SendData(reinterpret_cast<const std::uint8_t*>("back"), 4));
    EXPECT_EQ(rig.peer.Receive(4), "back");
    rig.comm.Close();
    ASSERT_EQ(OpenError(rig.comm), "") << "and again";
    EXPECT_EQ(rig.rec.Count("hangup"), 0);
}

TEST(ComPort, FarSideVanishingEndsTheReaderWithOneHangupRequest) {
    ComRig rig;
    ASSERT_EQ(OpenError(rig.comm), "");
    rig.peer.Send("last words");
    ASSERT_TRUE(rig.RunUntil([&] { return rig.rec.Bytes == "last words"; }));
    rig.peer.Vanish();
    ASSERT_TRUE(rig.RunUntil([&] { return rig.rec.Count("hangup") >= 1; }));
    EXPECT_FALSE(rig.comm.SendData(reinterpret_cast<const std::uint8_t*>("x"), 1))
        << "nothing is sent after it";
    rig.comm.Close();
    rig.loop.RunFor(100ms);
    EXPECT_EQ(rig.rec.Count("hangup"), 1);
    rig.peer.Renew();
}

TEST(ComPort, TheModemLinesOfAPortWithoutThemAreNotSupported) {
    ComRig rig; // COM5 is a pty: it has no modem lines
    ASSERT_EQ(OpenError(rig.comm), "");
    std::uint32_t status = 0;
    EXPECT_FALSE(rig.comm.GetModemStatus(status));
    EXPECT_EQ(LastError(), kErrorNotSupported) << "said plainly, not as a failing port";
    rig.peer.Send("data still flows");
    ASSERT_TRUE(rig.RunUntil([&] { return rig.rec.Bytes == "data still flows"; }));
}

} // namespace
} // namespace lintrel::test
