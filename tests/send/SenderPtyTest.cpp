// SPDX-License-Identifier: GPL-3.0-or-later
// What the terminal sends, through a real pty: every byte value in each of
// the transmit box's forms, a file byte for byte, and XMODEM and YMODEM to a
// scripted receiver on the far side that loses and repeats blocks.
#include "../support/Patience.h"
#include "../support/Pty.h"
#include "../support/XmodemReceiver.h"
#include "terminal/send/Sender.h"
#include "terminal/send/TxText.h"

#include <fstream>
#include <gtest/gtest.h>
#include <poll.h>
#include <thread>

namespace lintrel::test {
namespace {

using namespace terminal;
using namespace std::chrono_literals;

// Runs a Session and its Sender over a pty while FarSide, on a second thread, reads the master and
// can answer as a receiver. SenderRig offers received bytes to the Sender first and logs only
// those it declines; the port's drained, discarded and stopped callbacks drive the Sender as well.
// The test's thread has to keep calling RunUntil during a transfer, since that runs the loop and
// gives the Sender its timed wake-ups. A transfer's outcome lands in end, and the bytes that
// crossed are compared with the input.
struct TempFile {
    explicit TempFile(const std::string& bytes) {
        // The process id keeps test programs running side by side apart, and the counter keeps
        // files within one program apart.
        path = std::filesystem::temp_directory_path() /
               ("lintrel-send-" + std::to_string(::getpid()) + "-" + std::to_string(++count) + ".bin");
        // The stream is a temporary, so the file is flushed and closed by the end of this
        // statement, before anything reads it.
        std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    ~TempFile() { std::filesystem::remove(path); }
    std::filesystem::path path;
    static inline int count = 0;
};

// Without the second term the bytes would repeat every 256, and any two 1024-byte blocks would
// look alike. With it byte 0 is 0 and byte 1024 is 2, so a lost or swapped block shows.
std::string Pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) {
        s[i] = static_cast<char>((i * 13 + i / 509) & 0xFF);
    }
    return s;
}

struct SenderRig {
    SenderRig() {
        session.Comm().OnReceiveData = [this](serial::TComm*, const std::uint8_t* bytes, std::uint16_t n) {
            const std::string_view chunk(reinterpret_cast<const char*>(bytes), n);
            if (!sender.Received(chunk)) {
                log += chunk;
            }
        };
        session.Comm().OnSendDataEmpty = [this](serial::TComm*) { sender.Drained(); };
        session.Comm().OnOutputDiscarded = [this](serial::TComm*, std::uint32_t unsent) {
            sender.Discarded(unsent);
        };
        sender.OnFinished = [this](const TransferEnd& e) { end = e; };
        session.OnStopped = [this] { sender.Stopped(); };
        // Opened last, with every callback in place, so nothing the port reports on opening is
        // missed.
        session.OpenPressed(pty.Path(), LineSettings{115200});
    }
    // Runs the loop, and the transfer's wake-up when it comes due.
    bool RunUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout = kPatience) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!pred()) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            if (due && std::chrono::steady_clock::now() >= *due) {
                // Cleared before the call, because Tick may ask for a new wake-up, which clearing
                // afterwards would wipe out.
                due.reset();
                sender.Tick();
            }
            // Short slices, so the predicate and the wake-up are looked at again about every 5 ms.
            loop.RunFor(5ms);
        }
        return true;
    }

    Pty pty;
    serial::PlainMainLoop loop;
    Session session{loop, serial::OsDeviceLayer(), SessionServices{}};
    std::optional<std::chrono::steady_clock::time_point> due;
    // The Sender asks for its next wake-up through this callback. A new request replaces the one
    // before, and 0 cancels it; RunUntil acts on it, so no wake-up comes while the test runs the
    // loop directly.
    Sender sender{session, [this](std::uint32_t ms) {
                      due = ms == 0 ? std::nullopt
                                    : std::optional(std::chrono::steady_clock::now() +
                                                    std::chrono::milliseconds(ms));
                  }};
    std::string log;
    std::optional<TransferEnd> end;
};

// The far side: reads from the master, and with a receiver answers it.
class FarSide {
public:
    FarSide(Pty& pty, XmodemReceiver* receiver = nullptr)
        : thread_([this, &pty, receiver](std::stop_token stop) { Run(stop, pty, receiver); }) {}
    std::string Got() {
        std::lock_guard lock(mutex_);
        return got_;
    }
    // Lets a predicate poll for progress without copying everything received, as Got does.
    std::size_t Size() {
        std::lock_guard lock(mutex_);
        return got_.size();
    }
    // Ends the far side: its receiver may then be looked at.
    void Stop() {
        thread_.request_stop();
        // The receiver has no lock of its own; the join is what makes it safe to read from the
        // test's thread.
        thread_.join();
    }

private:
    void Run(std::stop_token stop, Pty& pty, XmodemReceiver* receiver) {
        if (receiver) {
            pty.Send(receiver->Start());
        }
        char buffer[65536];
        while (!stop.stop_requested()) {
            pollfd p{pty.Master(), POLLIN, 0};
            // The 20 ms limit bounds how long a stop request waits when no bytes come.
            if (::poll(&p, 1, 20) <= 0) {
                continue;
            }
            const ssize_t n = ::read(pty.Master(), buffer, sizeof buffer);
            if (n <= 0) {
                continue;
            }
            const std::string_view bytes(buffer, static_cast<std::size_t>(n));
            if (receiver) {
                pty.Send(receiver->Feed(bytes), stop);
            }
            // Locked only after the answer has gone out, so a Send waiting for room does not hold
            // up Got and Size.
            std::lock_guard lock(mutex_);
            got_ += bytes;
        }
    }
    std::mutex mutex_;
    std::string got_;
    // Declared last, so the mutex and the string exist before the thread starts, and the thread is
    // joined before they are destroyed.
    std::jthread thread_;
};

TEST(SenderPty, EveryByteValueInEachFormArrivesAsItStands) {
    SenderRig rig;
    ASSERT_TRUE(rig.session.Comm().IsOpen());
    FarSide far(rig.pty);
    std::string all, escaped, hex;
    static constexpr char kDigits[] = "0123456789abcdef";
    for (int b = 0; b < 256; ++b) {
        all += static_cast<char>(b);
        escaped += std::string("\\x") + kDigits[b >> 4] + kDigits[b & 15];
        // Value 79 becomes \x4f as an escape and 0x4f in hex. A line break replaces the comma
        // before every sixteenth value, so the hex form is read with both separators.
        hex += std::string(b % 16 == 0 ? "\r\n0x" : ", 0x") + kDigits[b >> 4] + kDigits[b & 15];
    }
    std::string expected;
    for (const auto& [text, form] :
         {std::pair{all, TxForm::Text}, {escaped, TxForm::Escapes}, {hex, TxForm::Hex}}) {
        const auto bytes = EncodeTx(text, form);
        ASSERT_TRUE(std::holds_alternative<std::string>(bytes));
        ASSERT_TRUE(
            rig.sender.Send(std::get<std::string>(bytes) + std::string(EndingBytes(LineEnding::CrLf))));
        // Whatever the form, the same 256 bytes and a CR LF must come out, so the three rounds
        // make 774 bytes.
        expected += all + "\r\n";
    }
    ASSERT_TRUE(rig.RunUntil([&] { return far.Size() >= expected.size(); }));
    EXPECT_EQ(far.Got(), expected);
}

TEST(SenderPty, AFileArrivesWholeAndUnchanged) {
    SenderRig rig;
    FarSide far(rig.pty);
    // The odd 17 bytes leave a short piece at the end of the file.
    const std::string bytes = Pattern(8 * 1024 * 1024 + 17);
    TempFile file(bytes);
    rig.session.ChangeSettings(LineSettings{4'000'000}); // a pty takes any rate: blocks as for a fast line
    ASSERT_EQ(rig.sender.SendFile(file.path, Sender::Way::Plain), "");
    // The loop has not run since the first call, so that file is still on its way and the second
    // is refused.
    EXPECT_EQ(rig.sender.SendFile(file.path, Sender::Way::Plain), "A file is being sent already");
    ASSERT_TRUE(rig.RunUntil([&] { return rig.end.has_value(); }, 4 * kPatience));
    EXPECT_TRUE(rig.end->Ok) << rig.end->Message;
    // The transfer can end while the far side still has bytes to read from the pty, so their
    // arrival is awaited separately.
    ASSERT_TRUE(rig.RunUntil([&] { return far.Size() >= bytes.size(); }));
    EXPECT_TRUE(far.Got() == bytes) << "byte for byte";
    EXPECT_FALSE(rig.sender.Transferring());

    EXPECT_EQ(rig.sender.SendFile("/nonexistent/fw.bin", Sender::Way::Plain),
              "Cannot read fw.bin: No such file or directory");
}

TEST(SenderPty, XmodemAndYmodemReachAReceiverThatLosesAndRepeatsBlocks) {
    struct Case {
        Sender::Way way;
        ReceiverScript script;
    };
    const Case cases[] = {
        {Sender::Way::Xmodem1K, {true, false, {7}, {3}, {12}, 0}},
        {Sender::Way::Ymodem, {true, true, {4}, {9}, {2}, 0}},
    };
    const std::string bytes = Pattern(100'000);
    TempFile file(bytes);
    for (const Case& c : cases) {
        SenderRig rig;
        XmodemReceiver receiver(c.script);
        ASSERT_EQ(rig.sender.SendFile(file.path, c.way, {}, {20'000, 2'000, 10}), "");
        // Started only after SendFile, so the receiver's opening request finds a transfer waiting
        // and stays out of the log.
        FarSide far(rig.pty, &receiver);
        ASSERT_TRUE(rig.RunUntil([&] { return rig.end.has_value(); }, 4 * kPatience));
        far.Stop();
        EXPECT_TRUE(rig.end->Ok) << rig.end->Message;
        // XMODEM gives no file length and fills up its last block, so only the file's own 100,000
        // bytes are compared.
        EXPECT_EQ(receiver.Data.substr(0, bytes.size()), bytes);
        EXPECT_GE(receiver.Duplicates, 1);
        EXPECT_EQ(rig.log, "") << "the receiver's answers are the transfer's, not the log's";
    }
}

TEST(SenderPty, AReceiverThatAskedJustBeforeSendIsAnsweredWithoutWaitingForItsNextRequest) {
    const std::string bytes = Pattern(20'000);
    TempFile file(bytes);
    SenderRig rig;
    XmodemReceiver receiver({true, false, {}, {}, {}, 0});
    FarSide far(rig.pty, &receiver); // it asks once, as it starts, and then waits
    ASSERT_TRUE(rig.RunUntil([&] { return rig.log == "C"; })) << "nobody to hear it yet: the log shows it";
    // The request has already gone to the log and will not be repeated, so the transfer has to
    // start on one that came before it.
    ASSERT_EQ(rig.sender.SendFile(file.path, Sender::Way::Xmodem1K, {}, {20'000, 2'000, 10}), "");
    ASSERT_TRUE(rig.RunUntil([&] { return rig.end.has_value(); }, 4 * kPatience));
    far.Stop();
    EXPECT_TRUE(rig.end->Ok) << rig.end->Message;
    EXPECT_TRUE(receiver.Data.substr(0, bytes.size()) == bytes);
}

TEST(SenderPty, ACancelledFileStopsWhereThePortGotToAndTheCountSaysHowFar) {
    const std::string bytes = Pattern(1'000'000);
    TempFile file(bytes);
    SenderRig rig;
    ASSERT_EQ(rig.sender.SendFile(file.path, Sender::Way::Plain), "");
    // Nobody reads the far end yet: the pty fills and a write waits half done.
    ASSERT_TRUE(rig.RunUntil([&] { return rig.sender.Current()->Done() >= 8'000; }));
    EXPECT_FALSE(rig.sender.Send("INSERTED")) << "the user's bytes would land in the file";
    EXPECT_EQ(rig.sender.Break(250), "No break while a file is going out (Cancel stops it)");
    rig.sender.Cancel();
    ASSERT_TRUE(rig.RunUntil([&] { return rig.end.has_value(); }));
    const std::string& said = rig.end->Message;
    ASSERT_EQ(said.rfind("Cancelled after ", 0), 0u) << said;
    std::string digits;
    // The count follows the 16 characters of "Cancelled after " and may hold commas: "12,288 of"
    // gives 12288.
    for (const char c : said.substr(16, said.find(" of ") - 16)) {
        if (c != ',') {
            digits += c;
        }
    }
    const std::size_t count = std::stoul(digits);
    // Reading starts only now. What the port took before the cancel is still in the pty, so the
    // count in the message can be held against the bytes that come out.
    FarSide far(rig.pty);
    ASSERT_TRUE(rig.RunUntil([&] { return far.Size() >= count; }));
    // Time for surplus bytes to arrive, since the wait above ends as soon as the count is reached.
    rig.loop.RunFor(100ms);
    far.Stop();
    EXPECT_EQ(far.Size(), count) << "nothing more of the file went";
    EXPECT_TRUE(far.Got() == bytes.substr(0, count)) << "what went is the file's start, in order";
}

TEST(SenderPty, NoReceiverAndAPortThatGoesAwayEndTheTransferWithAReason) {
    SenderRig rig;
    TempFile file(Pattern(10'000));
    ASSERT_EQ(rig.sender.SendFile(file.path, Sender::Way::Xmodem, {}, {300, 300, 3}), "");
    // No far side runs here, so it is the wake-ups served by RunUntil that bring the transfer to
    // its end.
    ASSERT_TRUE(rig.RunUntil([&] { return rig.end.has_value(); }));
    EXPECT_NE(rig.end->Message.find("No receiver answered"), std::string::npos) << rig.end->Message;

    // Cleared so that the check after the port closes cannot be met by the first transfer's end.
    rig.end.reset();
    // Pacing byte by byte keeps most of the 10,000 bytes unsent when the port closes.
    ASSERT_EQ(rig.sender.SendFile(file.path, Sender::Way::Plain, {Pacing::Unit::Byte, 5}), "");
    ASSERT_TRUE(rig.RunUntil([&] { return rig.sender.Current() && rig.sender.Current()->Done() >= 3; }));
    rig.session.ClosePressed();
    // Checked without running the loop: the end must have been reported before ClosePressed
    // returned.
    ASSERT_TRUE(rig.end.has_value());
    EXPECT_NE(rig.end->Message.find("The port closed after"), std::string::npos) << rig.end->Message;
    EXPECT_EQ(rig.sender.SendFile(file.path, Sender::Way::Plain), "Open the port to send a file");
}

} // namespace
} // namespace lintrel::test
