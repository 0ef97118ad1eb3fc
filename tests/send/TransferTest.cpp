// SPDX-License-Identifier: GPL-3.0-or-later
// Sending a file: plain (in blocks, or paced), and by XMODEM and YMODEM to a
// scripted receiver, over a line that loses and repeats blocks.
#include "terminal/send/Transfer.h"
#include "../support/XmodemReceiver.h"

#include <gtest/gtest.h>

namespace lintrel::terminal {
namespace {

using test::ReceiverScript;
using test::XmodemReceiver;

// The 7 steps the value through all 256 byte values, and the i / 251 term shifts the run so that
// it does not repeat every 256 bytes: byte 0 is 0 and byte 256 is 1. A block that is lost, sent
// twice or put in the wrong place therefore shows up as a difference when the received text is
// compared with the file.
std::string Pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) {
        s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    }
    return s;
}

// The port as the transfer sees it: what went out, the wake-up asked for, drops.
struct FakePort {
    std::string wire;       // handed to the port, not yet taken by the far side
    std::string sent;       // everything handed over
    std::uint32_t wake = 0; // the wake-up due (0: none)
    int discards = 0;
    std::size_t largest = 0; // the most the port held at once
    // While set, the write callback answers false and records nothing, which the transfer takes as
    // a port that has closed.
    bool refuse = false;
    // The callbacks hold a pointer to this object, so it has to outlive the transfer and stay
    // where it is. Each test declares its port before its transfer for that reason.
    TransferPort Port() {
        return {[this](std::string_view bytes) {
                    if (refuse) {
                        return false;
                    }
                    wire += bytes;
                    sent += bytes;
                    largest = std::max(largest, wire.size());
                    return true;
                },
                [this](std::uint32_t ms) { wake = ms; },
                [this] {
                    // Only the untaken bytes go. The sent string keeps them, so it counts what was
                    // handed over even when it was dropped later.
                    ++discards;
                    wire.clear();
                    return true; // Discarded() is the test's to call
                }};
    }
};

// The end field means something only once finished is true; until then it holds its defaults.
struct Outcome {
    bool finished = false;
    TransferEnd end;
};

// Has to be called before Start, because a transfer can finish inside Start, as the empty file
// does. The outcome is held by reference and has to live as long as the transfer may report.
void Watch(Transfer& t, Outcome& o) {
    t.OnFinished = [&o](const TransferEnd& end) {
        o.finished = true;
        o.end = end;
    };
}

// The length is odd, so blocks of an even size leave a short last one, and the million bytes are
// far more than the port may hold at once.
TEST(PlainSend, TheFileGoesOutWholeInOrderWithAFewBlocksHeldAtATime) {
    const std::string file = Pattern(1'000'003);
    FakePort port;
    auto t = MakePlainSend(MemorySource(file), port.Port(), {});
    Outcome o;
    Watch(*t, o);
    t->Start();
    std::string device;
    // One pass is the far side taking everything and the port then reporting itself empty. The
    // wire is cleared before Drained, since Drained hands over the next blocks at once and they
    // would otherwise be mixed with bytes already counted.
    while (!o.finished) {
        ASSERT_FALSE(port.wire.empty()) << "stalled at " << device.size();
        device += port.wire;
        port.wire.clear();
        t->Drained();
    }
    EXPECT_TRUE(o.end.Ok) << o.end.Message;
    EXPECT_EQ(o.end.Message, "Sent 1,000,003 bytes");
    EXPECT_EQ(device, file);
    EXPECT_EQ(t->Done(), file.size());
    // 65,535 is the largest block BlockForLine gives, so four of them, 262,140 bytes, bound what
    // may be queued, about a quarter of this file.
    EXPECT_LE(port.largest, 4u * 65535) << "memory does not grow with the file";

    FakePort empty;
    auto none = MakePlainSend(MemorySource(""), empty.Port(), {});
    Outcome o2;
    Watch(*none, o2);
    none->Start();
    EXPECT_TRUE(o2.finished && o2.end.Ok) << "an empty file is sent at once";
}

TEST(PlainSend, PacedByByteOrLineWaitsAfterEachPiece) {
    // Twelve bytes in three lines, the last without a line break, so that the end of the file has
    // to close a line as well.
    const std::string file = "one\ntwo\nlast";
    for (const auto unit : {Pacing::Unit::Byte, Pacing::Unit::Line}) {
        FakePort port;
        auto t = MakePlainSend(MemorySource(file), port.Port(), {unit, 20});
        Outcome o;
        Watch(*t, o);
        t->Start();
        std::vector<std::string> pieces;
        while (!o.finished) {
            pieces.push_back(port.wire);
            port.wire.clear();
            t->Drained();
            // The last piece is followed by no pause: the transfer finishes on the Drained that
            // empties the port.
            if (!o.finished) {
                ASSERT_EQ(port.wake, 20u) << "a pause after each piece";
                ASSERT_TRUE(port.wire.empty()) << "nothing before the pause ends";
                t->Tick();
            }
        }
        if (unit == Pacing::Unit::Byte) {
            EXPECT_EQ(pieces.size(), file.size());
        } else {
            EXPECT_EQ(pieces, (std::vector<std::string>{"one\n", "two\n", "last"}));
        }
    }
}

// Blocks of 16,384 bytes, four at a time, make 65,536 bytes per round, which is where the numbers
// in the messages come from.
TEST(PlainSend, CancelSaysWhatThePortTookOnceItHasStoppedAndALostPortStopsIt) {
    FakePort port;
    auto t = MakePlainSend(MemorySource(Pattern(300'000)), port.Port(), {}, 16384);
    Outcome o;
    Watch(*t, o);
    t->Start();
    port.wire.clear();
    t->Drained(); // 65,536 gone; four more blocks handed over
    t->Cancel();
    EXPECT_EQ(port.discards, 1) << "what the writer held is dropped";
    EXPECT_FALSE(o.finished) << "until the port says how far it got";
    // This notice must not count as progress. If it did, the message would say 131,072, though the
    // second four blocks were thrown away.
    t->Drained(); // a notice the discard left behind
    t->Tick();
    ASSERT_TRUE(o.finished) << "a port that never says is not waited for";
    EXPECT_EQ(o.end.Message, "Cancelled after 65,536 of 300,000 bytes");

    FakePort slow;
    auto t1 = MakePlainSend(MemorySource(Pattern(300'000)), slow.Port(), {}, 16384);
    Outcome o1;
    Watch(*t1, o1);
    t1->Start();
    slow.wire.clear();
    t1->Drained();
    t1->Cancel();
    // The argument is the number of bytes dropped, here 55,536. Of the 131,072 handed over that
    // leaves 75,536 taken by the port.
    t1->Discarded(65'536 - 10'000); // the port had taken 10,000 of the blocks handed over
    ASSERT_TRUE(o1.finished);
    EXPECT_FALSE(o1.end.Ok);
    EXPECT_EQ(o1.end.Message, "Cancelled after 75,536 of 300,000 bytes");
    EXPECT_EQ(slow.sent.size(), 131'072u) << "nothing handed over after Cancel";

    FakePort lost;
    auto t2 = MakePlainSend(MemorySource(Pattern(300'000)), lost.Port(), {}, 16384);
    Outcome o2;
    Watch(*t2, o2);
    t2->Start();
    // Refusing starts after the first four blocks. Drained first counts those 65,536 bytes as
    // gone, and the next write then fails and ends the transfer.
    lost.refuse = true;
    t2->Drained();
    ASSERT_TRUE(o2.finished);
    EXPECT_EQ(o2.end.Message, "The port closed after 65,536 of 300,000 bytes");
}

// Runs a transfer against a receiver: what one says goes to the other; when
// both fall silent, the wake-up the transfer asked for comes due.
Outcome Exchange(Transfer& t, XmodemReceiver& r, FakePort& port, int maxTicks = 100) {
    Outcome o;
    Watch(t, o);
    t.Start();
    // The receiver speaks first in these protocols: its opening request tells the sender to begin
    // and which check to use.
    t.Received(r.Start());
    int ticks = 0;
    while (!o.finished && ticks <= maxTicks) {
        // The line is copied and cleared before the answer is passed on, because Received may
        // write the next block to the port before it returns.
        const std::string line = port.wire;
        port.wire.clear();
        const std::string answer = r.Feed(line);
        if (!answer.empty()) {
            t.Received(answer);
        } else if (port.wire.empty()) {
            EXPECT_NE(port.wake, 0u) << "silent and no wake-up asked for";
            // Only silences count towards the limit, so a long file is not cut off, while a
            // transfer that never recovers still ends the loop.
            ++ticks;
            t.Tick();
        }
    }
    return o;
}

TEST(Xmodem, EachKindDeliversTheFileOverALineThatLosesAndRepeatsBlocks) {
    struct Case {
        const char* name;
        XmodemKind kind;
        ReceiverScript script;
        // The size expected on the wire, not the one asked for: a 1K send to a receiver that asks
        // for checksums falls back to 128-byte blocks.
        std::size_t blockSize;
    };
    const Case cases[] = {
        {"checksum", XmodemKind::Xmodem, {false, false, {2}, {3}, {4}, 0}, 128},
        {"CRC", XmodemKind::Xmodem, {true, false, {1}, {5}, {2}, 0}, 128},
        {"1K", XmodemKind::Xmodem1K, {true, false, {2}, {1}, {3}, 0}, 1024},
        {"1K asked with checksums", XmodemKind::Xmodem1K, {false, false, {}, {}, {}, 0}, 128},
        {"YMODEM", XmodemKind::Ymodem, {true, true, {3}, {2}, {1}, 0}, 1024},
    };
    // No multiple of either block size: 5000 is 39 blocks of 128 and 8 bytes more, so a 40th block
    // carries 120 bytes of padding.
    const std::string file = Pattern(5000);
    for (const Case& c : cases) {
        FakePort port;
        XmodemReceiver r(c.script);
        auto t = MakeXmodemSend(MemorySource(file, "fw.bin"), port.Port(), c.kind);
        const Outcome o = Exchange(*t, r, port);
        ASSERT_TRUE(o.finished) << c.name;
        EXPECT_TRUE(o.end.Ok) << c.name << ": " << o.end.Message;
        ASSERT_GE(r.Data.size(), file.size()) << c.name;
        EXPECT_EQ(r.Data.substr(0, file.size()), file) << c.name;
        EXPECT_EQ(r.Data.find_first_not_of('\x1A', file.size()), std::string::npos) << c.name << ": padding";
        EXPECT_EQ(r.Data.size() % c.blockSize == 0 || c.blockSize == 1024, true) << c.name;
        // When an acknowledgement is lost the sender repeats a block the receiver already has,
        // which must be recognised and not stored twice.
        EXPECT_GE(r.Duplicates, c.script.AckLostOnce.empty() ? 0 : 1) << c.name;
        EXPECT_EQ(t->Done(), file.size()) << c.name;
        if (c.kind == XmodemKind::Ymodem) {
            // The header is the name, a NUL and the size in decimal. The literal is split because
            // \0 followed by 50 would be read as the single octal escape \050, and its length of
            // 11 is given because a plain conversion would stop at the NUL.
            EXPECT_EQ(r.Header.substr(0, 12), std::string("fw.bin\0"
                                                          "5000",
                                                          11) +
                                                  '\0');
            EXPECT_TRUE(r.Done) << "the batch was ended";
        }
    }
}

TEST(Xmodem, EachWayItFailsIsSaidPlainly) {
    const std::string file = Pattern(3000);
    {
        FakePort port;
        auto t = MakeXmodemSend(MemorySource(file), port.Port(), XmodemKind::Xmodem);
        Outcome o;
        Watch(*t, o);
        t->Start();
        EXPECT_EQ(port.wake, 60'000u);
        // The text holds no capital C and no NAK, the two requests that start a transfer.
        t->Received("garbage from a shell");
        EXPECT_TRUE(port.wire.empty()) << "nothing before the receiver asks";
        t->Tick();
        ASSERT_TRUE(o.finished);
        EXPECT_NE(o.end.Message.find("No receiver answered within 60 s"), std::string::npos) << o.end.Message;
    }
    {
        FakePort port;
        // The script cancels at block 3, so two blocks of 128 have been acknowledged: 256 bytes.
        XmodemReceiver r({true, false, {}, {}, {}, 3});
        auto t = MakeXmodemSend(MemorySource(file), port.Port(), XmodemKind::Xmodem);
        const Outcome o = Exchange(*t, r, port);
        EXPECT_EQ(o.end.Message, "The receiver cancelled the transfer after 256 of 3,000 bytes");
    }
    {
        FakePort port;
        auto t = MakeXmodemSend(MemorySource(file), port.Port(), XmodemKind::Xmodem, {1000, 500, 4});
        Outcome o;
        Watch(*t, o);
        t->Start();
        t->Received("C");
        // The C brought the first try and each of the three refusals another. The Tick after the
        // fourth finds no tries left.
        for (int i = 0; i < 3 && !o.finished; ++i) {
            t->Received("\x15"); // refused, again and again
        }
        t->Tick();
        ASSERT_TRUE(o.finished);
        EXPECT_NE(o.end.Message.find("Too many retries: the receiver did not take block 1 after 4 tries"),
                  std::string::npos)
            << o.end.Message;
        // 133 is 3 bytes of block header, 128 of data and 2 of CRC.
        EXPECT_EQ(port.sent.size(), 4u * 133) << "the block went four times";
    }
    {
        FakePort port;
        auto t = MakeXmodemSend(MemorySource(file), port.Port(), XmodemKind::Xmodem);
        Outcome o;
        Watch(*t, o);
        t->Start();
        // Two answers in one delivery: the C starts block 1 and the ACK completes it, so 128 bytes
        // count as sent.
        t->Received("C\x06");
        t->Cancel();
        ASSERT_TRUE(o.finished);
        EXPECT_EQ(o.end.Message, "Cancelled after 128 of 3,000 bytes");
        // The CAN bytes stand first on the wire because the queued blocks were discarded before
        // they were written.
        EXPECT_EQ(port.wire.substr(0, 2), "\x18\x18") << "the receiver is told";
    }
}

TEST(Xmodem, WhatTheReceiverSaysAfterItsLastAnswerIsLeftForTheLog) {
    FakePort port;
    auto t = MakeXmodemSend(MemorySource(Pattern(100)), port.Port(), XmodemKind::Xmodem);
    Outcome o;
    Watch(*t, o);
    t->Start();
    EXPECT_EQ(t->Received("C"), 1u);    // block 1 goes
    EXPECT_EQ(t->Received("\x06"), 1u); // taken: the EOT goes
    EXPECT_EQ(t->Received("\x15"), 1u); // the first EOT refused, as many receivers do
    // A boot loader's last ACK and its word after it, read in one chunk.
    EXPECT_EQ(t->Received("\x06## Total Size = 100\r\n=> "), 1u);
    ASSERT_TRUE(o.finished);
    EXPECT_TRUE(o.end.Ok) << o.end.Message;
}

TEST(Transfer, CrcAndProgressText) {
    // The check value of the XMODEM form of CRC-16, which starts from zero.
    EXPECT_EQ(Crc16("123456789"), 0x31C3);
    // What Cancel may still let out: about 50 ms of the line per block.
    EXPECT_EQ(BlockForLine(300), 64u);
    // At ten bits a byte, 115,200 baud is 11,520 bytes a second, and 50 ms of that is 576. At 300
    // baud the same sum gives under 2 bytes, so 64 is the least, and 65,535 is the most.
    EXPECT_EQ(BlockForLine(115200), 576u);
    EXPECT_EQ(BlockForLine(4'000'000), 20000u);
    EXPECT_EQ(BlockForLine(4'294'967'295u), 65535u);
    EXPECT_EQ(ProgressText(0, 100'000'000, 0), "0 bytes of 100.0 MB");
    // 25 MB in 2.5 s is 10 MB/s, and the 75 MB left need 7.5 s, shown as 0:08. With no time
    // elapsed there is no rate, and both parts are left out.
    EXPECT_EQ(ProgressText(25'000'000, 100'000'000, 2.5), "25.0 MB of 100.0 MB, 10.0 MB/s, 0:08 left");
    EXPECT_EQ(ProgressText(1'000, 4'000'000, 1), "1.0 kB of 4.0 MB, 1.0 kB/s, 1:06:39 left");

    std::string error;
    EXPECT_EQ(OpenFileSource("/nonexistent/fw.bin", error), nullptr);
    EXPECT_EQ(error, "No such file or directory");
    EXPECT_EQ(OpenFileSource("/", error), nullptr);
    EXPECT_EQ(error, "it is a folder");
}

} // namespace
} // namespace lintrel::terminal
