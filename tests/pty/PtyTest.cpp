// SPDX-License-Identifier: GPL-3.0-or-later
// The engine on the kernel's tty layer, through a pty.
#include "../support/Pty.h"
#include "../support/Recorder.h"
#include "serial/posix/PosixDevice.h"
#include "serial/posix/Speed.h"

#include <atomic>
#include <fstream>
#include <thread>

namespace lintrel::test {
namespace {

using namespace serial;
using namespace std::chrono_literals;

// Opens a TComm on a pseudo-terminal while the test plays the far end through the master, so
// settings, byte flow, closing and hangup all pass through the kernel's own tty code. A test
// builds a PtyRig, changes settings as it needs, opens the port, and runs the rig's loop until the
// Recorder holds what it expects. Line settings are read back from the tty through the pty's spare
// descriptor, not from TComm, so they show what the kernel was really told.
struct PtyRig {
    // The port is named and wired to the recorder but left closed, so a test can change settings
    // before the first open.
    explicit PtyRig(bool raw = true) : pty(raw) {
        comm.SetCommName(pty.Path());
        UseWindowSettings(comm);
        rec.Attach(comm);
    }
    bool RunUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout = kPatience) {
        return loop.RunUntil(pred, timeout);
    }

    // Members go in reverse order: the recorder and the port are destroyed before the loop the
    // port was built on, and the pty outlives them all.
    Pty pty;
    PlainMainLoop loop;
    TComm comm{loop};
    Recorder rec;
};

TEST(Pty, SettingsReachTheTty) {
    PtyRig rig;
    rig.comm.SetBaudRate(250000); // not a standard rate
    rig.comm.Open();
    // Terminal settings belong to the tty and not to one descriptor, so the spare descriptor sees
    // what the port set through its own.
    termios tio{};
    ASSERT_EQ(::tcgetattr(rig.pty.Spare(), &tio), 0);
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(tio.c_oflag & OPOST, 0u);
    EXPECT_EQ(tio.c_iflag & (ICRNL | IXON | IXOFF), 0u);
    EXPECT_NE(tio.c_cflag & CLOCAL, 0u);
    std::uint32_t baud = 0;
    ASSERT_TRUE(posix::GetSpeed(rig.pty.Spare(), baud));
    EXPECT_EQ(baud, 250000u);

    rig.comm.SetBaudRate(115200); // a change on an open port goes straight through
    // The loop does not run between the call and this check, so the new rate must have reached the
    // tty before SetBaudRate returned.
    ASSERT_TRUE(posix::GetSpeed(rig.pty.Spare(), baud));
    EXPECT_EQ(baud, 115200u);
}

TEST(Pty, StandardRatesUseTheirOwnSpeedCodes) {
    PtyRig rig;
    rig.comm.SetBaudRate(9600);
    rig.comm.Open();
    termios tio{};
    ASSERT_EQ(::tcgetattr(rig.pty.Spare(), &tio), 0);
    EXPECT_EQ(::cfgetospeed(&tio), static_cast<speed_t>(B9600)) << "what stty and other tools read";
    EXPECT_EQ(::cfgetispeed(&tio), static_cast<speed_t>(B9600));
    rig.comm.SetBaudRate(4000000);
    ASSERT_EQ(::tcgetattr(rig.pty.Spare(), &tio), 0);
    EXPECT_EQ(::cfgetospeed(&tio), static_cast<speed_t>(B4000000));
}

TEST(Pty, AFreshTtyIsRawAndARefusedLineRecordFailsTheOpenLeavingItAsItWas) {
    PtyRig rig(false); // echo, line editing and CR/LF translation on, as a fresh tty has them
    termios before{};
    ASSERT_EQ(::tcgetattr(rig.pty.Spare(), &before), 0);
    rig.comm.SetByteSize(static_cast<TByteSize>(4)); // 9 data bits: no line has them
    EXPECT_EQ(OpenError(rig.comm), "Cannot set line settings");
    EXPECT_EQ(LastError(), kErrorInvalidParameter);
    termios after{};
    ASSERT_EQ(::tcgetattr(rig.pty.Spare(), &after), 0);
    // The pty began with line editing and echo on, so a half-made switch to raw mode would show in
    // these flags.
    EXPECT_EQ(after.c_lflag, before.c_lflag) << "left as it was found";

    rig.comm.SetByteSize(TByteSize::_8);
    rig.comm.SetBaudRate(115200);
    ASSERT_EQ(OpenError(rig.comm), "");
    termios tio{};
    ASSERT_EQ(::tcgetattr(rig.pty.Spare(), &tio), 0);
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(tio.c_oflag & OPOST, 0u);
    EXPECT_EQ(tio.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP), 0u);
    EXPECT_NE(tio.c_cflag & CLOCAL, 0u);

    // End-of-file, interrupt, CR and LF pass as bytes, both ways; nothing comes back as an echo.
    const std::string controls("a\x04\x03\r\nb\x7F\x15", 8);
    // On a cooked tty 7F and 15 would also be eaten, as erase-character and erase-line, so all
    // eight bytes arriving shows that no editing is left.
    rig.pty.Send(controls);
    ASSERT_TRUE(rig.RunUntil([&] { return rig.rec.Bytes.size() >= controls.size(); }));
    EXPECT_EQ(rig.rec.Bytes, controls);
    ASSERT_TRUE(rig.comm.SendData(reinterpret_cast<const std::uint8_t*>(controls.data()), 8));
    EXPECT_EQ(rig.pty.Receive(controls.size()), controls);
    // With ECHO still on, the bytes sent to the port above would have come back to the master
    // among these.
    EXPECT_EQ(rig.pty.Receive(1, 100ms), "") << "and nothing after them";
    EXPECT_EQ(rig.rec.Count("hangup"), 0);
}

TEST(Pty, ParityErrorsAreCountedNotTurnedIntoNul) {
    PtyRig rig;
    rig.comm.SetParity(TParity::Even);
    rig.comm.SetParityCheck(true);
    rig.comm.Open();
    termios tio{};
    ASSERT_EQ(::tcgetattr(rig.pty.Spare(), &tio), 0);
    // INPCK would make the tty layer put a NUL, or with PARMRK FF 00 and the
    // byte, in place of a byte that came with a parity or framing error.
    EXPECT_EQ(tio.c_iflag & (INPCK | PARMRK | IGNPAR), 0u);
}

TEST(Pty, AllByteValuesCrossBothWaysUnchanged) {
    PtyRig rig;
    rig.comm.Open();
    const std::string bytes = AllBytes();
    rig.pty.Send(bytes);
    // Waiting for "at least" lets surplus bytes end the wait and fail the comparison below, where
    // "exactly" could run into the timeout.
    ASSERT_TRUE(rig.RunUntil([&] { return rig.rec.Bytes.size() >= bytes.size(); }));
    EXPECT_EQ(rig.rec.Bytes, bytes);

    ASSERT_TRUE(rig.comm.SendData(reinterpret_cast<const std::uint8_t*>(bytes.data()), 256));
    EXPECT_EQ(rig.pty.Receive(256), bytes);
}

TEST(Pty, WhatWasWrittenJustBeforeAPurgeStillReachesTheFarEnd) {
    // A pty's flush would take back what its far end has not read yet; the
    // writer purges as it ends, right after a script's last write.
    Pty pty;
    const std::unique_ptr<CommDevice> device = posix::PosixDeviceLayer().OpenDevice(pty.Path());
    ASSERT_TRUE(device);
    const std::unique_ptr<IoRecord> record = device->CreateIoRecord();
    const std::string last = "reboot\nnow\n";
    device->WriteFile(*record, reinterpret_cast<const std::uint8_t*>(last.data()), 11);
    ASSERT_EQ(device->GetOverlappedResult(*record, true).Status, IoStatus::Done);
    device->PurgeComm(kPurgeTxAbort | kPurgeTxClear);
    EXPECT_EQ(pty.Receive(11), last);
}

TEST(Pty, AMegabyteBurstArrivesCompleteInOrderInChunksOfAtMost2048) {
    PtyRig rig;
    rig.comm.Open();
    std::string burst(1 << 20, '\0');
    for (std::size_t i = 0; i < burst.size(); ++i) {
        // The first term repeats every 256 bytes, so the second moves the pattern on by one in
        // each 4096-byte block: byte 0 is 0, byte 4096 is 1. The burst holds 256 such blocks, each
        // starting with a different value, so a lost or swapped block shows.
        burst[i] = static_cast<char>((i * 31 + i / 4096) & 0xFF);
    }
    // A megabyte is far more than a pty buffers, so the sender has its own thread and this one
    // stays free to run the loop.
    std::jthread sender([&](std::stop_token stop) { rig.pty.Send(burst, stop); });
    const bool complete = rig.RunUntil([&] { return rig.rec.Bytes.size() >= burst.size(); }, 2 * kPatience);
    sender.request_stop();
    sender.join();
    ASSERT_TRUE(complete) << rig.rec.Bytes.size() << " bytes arrived";
    // A plain comparison keeps a failure from printing a megabyte twice.
    EXPECT_TRUE(rig.rec.Bytes == burst) << "bytes lost, reordered or changed";
    for (std::size_t size : rig.rec.ChunkSizes) {
        ASSERT_LE(size, 2048u);
    }
    EXPECT_EQ(rig.rec.Count("hangup"), 0);
}

TEST(Pty, AShortBurstArrivesAsOneChunkAfterTheLineFallsQuiet) {
    PtyRig rig;
    rig.comm.Open();
    ASSERT_TRUE(rig.RunUntil([&] { return rig.rec.Count("txempty") == 1; }));
    const auto sent = std::chrono::steady_clock::now();
    const auto sentAt = std::chrono::system_clock::now();
    rig.pty.Send("12345");
    ASSERT_TRUE(rig.RunUntil([&] { return !rig.rec.ChunkSizes.empty(); }));
    const auto waited = std::chrono::steady_clock::now() - sent;
    const auto delivered = std::chrono::system_clock::now();
    rig.loop.RunFor(50ms);
    EXPECT_EQ(rig.rec.ChunkSizes, std::vector<std::size_t>{5});
    EXPECT_GE(waited, 20ms) << "the chunk waits for 20 ms of quiet";
    // Its time is when its first byte was taken from the tty, not when the quiet ended the read.
    ASSERT_EQ(rig.rec.ReadTimes.size(), 1u);
    EXPECT_GE(rig.rec.ReadTimes[0] + 1ms, sentAt);
    EXPECT_GE(delivered - rig.rec.ReadTimes[0], 19ms);
}

// A byte every 10 ms never leaves the line quiet for 20 ms: without a limit
// from the first byte, nothing would show until 2,048 bytes had come.
TEST(Pty, ASlowSteadyStreamIsShownWhileItLasts) {
    PtyRig rig;
    rig.comm.SetReadLatencyLimit(50);
    rig.comm.Open();
    ASSERT_TRUE(rig.RunUntil([&] { return rig.rec.Count("txempty") == 1; }));
    std::size_t seenWhileSending = 0;
    for (int i = 0; i < 40; ++i) {
        rig.pty.Send("s");
        rig.loop.RunFor(10ms);
        // Read about 10 ms after each byte, short of the 20 ms of quiet, so bytes seen here were
        // let out by the latency limit.
        seenWhileSending = rig.rec.Bytes.size();
    }
    ASSERT_TRUE(rig.RunUntil([&] { return rig.rec.Bytes.size() == 40; }));
    EXPECT_GT(seenWhileSending, 0u) << "bytes showed while the stream went on";
    // Forty bytes at 10 ms last about 400 ms, room for some eight chunks at a 50 ms limit; asking
    // for three leaves slack for a busy machine.
    EXPECT_GE(rig.rec.ChunkSizes.size(), 3u);
}

TEST(Pty, APtyHasNoModemLinesAndSaysSoPlainly) {
    PtyRig rig;
    rig.comm.Open();
    std::uint32_t status = 0;
    EXPECT_FALSE(rig.comm.GetModemStatus(status));
    EXPECT_EQ(LastError(), kErrorNotSupported);
    EXPECT_FALSE(rig.comm.SetDtr(false));
    EXPECT_EQ(LastError(), kErrorNotSupported);
    // The refused modem calls must not have disturbed the open port.
    rig.pty.Send("still fine");
    ASSERT_TRUE(rig.RunUntil([&] { return rig.rec.Bytes == "still fine"; }));
}

TEST(Pty, ASecondOpenOfTheSamePortFails) {
    PtyRig rig;
    rig.comm.Open();
    TComm other(rig.loop);
    other.SetCommName(rig.pty.Path());
    EXPECT_EQ(OpenError(other), "Error opening serial port");
    EXPECT_FALSE(other.IsOpen());
    rig.comm.Close();
    // The object that was refused is used again, so this also needs the failed open to have left
    // it fit for another.
    EXPECT_EQ(OpenError(other), "") << "free again once closed";
}

TEST(Pty, ClosingDuringTrafficReturnsAndOpenCloseOpenWorks) {
    PtyRig rig;
    rig.comm.Open();
    std::jthread sender([&](std::stop_token stop) {
        const std::string block(512, 'q');
        while (!stop.stop_requested()) {
            if (::write(rig.pty.Master(), block.data(), block.size()) < 0) {
                // A full pty can make the write fail; the pause avoids spinning, and the retries
                // keep input pouring in while the port closes.
                std::this_thread::sleep_for(1ms);
            }
        }
    });
    // More than a pty holds, so output is still waiting when Close comes: it must return with both
    // directions busy.
    std::string big(60000, 'w');
    rig.comm.SendData(reinterpret_cast<const std::uint8_t*>(big.data()),
                      60000); // the far side never reads it
    ASSERT_TRUE(rig.RunUntil([&] { return rig.rec.Bytes.size() > 10000; }));
    rig.comm.Close();
    EXPECT_FALSE(rig.comm.IsOpen());
    sender.request_stop();
    sender.join();

    // Lets events left from the first session arrive before the count is taken, so the one more
    // awaited below belongs to the second open.
    rig.loop.RunFor(30ms);
    const auto before = rig.rec.Count("txempty");
    rig.comm.Open();
    ASSERT_TRUE(rig.RunUntil([&] { return rig.rec.Count("txempty") == before + 1; })) << "a fresh writer";
    ::tcflush(rig.pty.Master(), TCIOFLUSH);
    rig.rec.Bytes.clear();
    rig.pty.Send("fresh");
    // A search and not an equality, because some of the old sender's bytes may still arrive ahead
    // of the new ones.
    ASSERT_TRUE(rig.RunUntil([&] { return rig.rec.Bytes.find("fresh") != std::string::npos; }));
    EXPECT_EQ(rig.rec.Count("hangup"), 0);
}

TEST(Pty, FarSideVanishingEndsTheReaderWithOneHangupRequest) {
    PtyRig rig;
    rig.comm.Open();
    rig.pty.Send("last words");
    // The words are taken in before the master closes, since a hangup can discard input that
    // nobody has read.
    ASSERT_TRUE(rig.RunUntil([&] { return rig.rec.Bytes == "last words"; }));
    rig.pty.CloseMaster();
    ASSERT_TRUE(rig.RunUntil([&] { return rig.rec.Count("hangup") >= 1; }));
    // Time for a repeated request to show, were the reader to report the same hangup again.
    rig.loop.RunFor(100ms);
    EXPECT_EQ(rig.rec.Count("hangup"), 1);
    rig.comm.Close();
}

TEST(Pty, BadPortNamesFailWithTheRightMessageAndLeaveItUsable) {
    const std::string file = ::testing::TempDir() + "lintrel-not-a-port";
    std::ofstream(file) << "text";
    struct Case {
        std::string name;
        const char* message;
    };
    PtyRig rig;
    // The last two names can be opened but are no terminals, hence the other message. The name
    // with an inner NUL would, if cut there as a C string, be the pty's real path and open; it has
    // to fail instead.
    const Case cases[] = {
        {"/dev/lintrel-no-such-port", "Error opening serial port"},
        {"lintrel-no-such-port", "Error opening serial port"},
        {"/tmp", "Error opening serial port"},
        {"", "Error opening serial port"},
        {std::string(10000, 'x'), "Error opening serial port"},
        {rig.pty.Path() + std::string("\0junk", 5), "Error opening serial port"},
        {file, "File handle is not a comm handle "},
        {"/dev/null", "File handle is not a comm handle "},
    };
    for (const Case& c : cases) {
        // Cut to 40 characters so the 10,000-character name does not flood the trace.
        SCOPED_TRACE(c.name.substr(0, 40));
        rig.comm.SetCommName(c.name);
        EXPECT_EQ(OpenError(rig.comm), c.message);
        EXPECT_FALSE(rig.comm.IsOpen());
    }
    std::remove(file.c_str());
    rig.comm.SetCommName(rig.pty.Path());
    ASSERT_EQ(OpenError(rig.comm), "");
    rig.pty.Send("ok");
    ASSERT_TRUE(rig.RunUntil([&] { return rig.rec.Bytes == "ok"; }));
}

} // namespace
} // namespace lintrel::test
