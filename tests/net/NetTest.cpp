// SPDX-License-Identifier: GPL-3.0-or-later
// Ports on other machines: the engine over RFC 2217 and raw TCP, against a
// scripted server (for what no real server can be made to say) and a real
// ser2net with a pty behind it.
#include "../support/Pty.h"
#include "../support/Recorder.h"
#include "../support/ScriptedServer.h"
#include "../support/Ser2net.h"
#include "serial/net/NetDevice.h"
#include "serial/posix/Speed.h"

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <thread>

namespace lintrel::test {
namespace {

using namespace serial;
using namespace std::chrono_literals;

std::string B(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes) {
        s += static_cast<char>(b);
    }
    return s;
}

bool Send(TComm& comm, const std::string& bytes) {
    return comm.SendData(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                         static_cast<std::uint16_t>(bytes.size()));
}

struct NetRig {
    explicit NetRig(const std::string& name, std::chrono::milliseconds connectTimeout = 5s)
        : layer(std::make_shared<net::NetDeviceLayer>(connectTimeout)) {
        comm.SetCommName(name);
        UseWindowSettings(comm);
        rec.Attach(comm);
    }
    bool RunUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout = kPatience) {
        return loop.RunUntil(pred, timeout);
    }
    // For what no notification announces: looked at every few milliseconds.
    bool Eventually(const std::function<bool()>& pred, std::chrono::milliseconds timeout = kPatience) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!pred()) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            loop.RunFor(10ms);
        }
        return true;
    }

    // Opens the port on `server` and waits until the link is up.
    ::testing::AssertionResult Connect(ScriptedServer& server) {
        if (const std::string error = OpenError(comm); !error.empty()) {
            return ::testing::AssertionFailure() << "open: " << error;
        }
        if (!server.Accept()) {
            return ::testing::AssertionFailure() << "the server saw no connection";
        }
        if (!Eventually([&] { return comm.Link().Up; })) {
            return ::testing::AssertionFailure() << "the link did not come up";
        }
        return ::testing::AssertionSuccess();
    }

    // Opens the port on ser2net and waits until bytes pass. ser2net opens
    // the device only once a connection is in, and what the device says
    // before then is lost: a byte sent through to the device shows that it
    // is open, and that what the opening asked for is done.
    ::testing::AssertionResult ConnectThrough(Ser2net& ser2net) {
        if (const std::string error = OpenError(comm); !error.empty()) {
            return ::testing::AssertionFailure() << "open: " << error;
        }
        if (!Send(comm, "?")) {
            return ::testing::AssertionFailure() << "the probe was not taken";
        }
        if (const std::string got = ser2net.Device().Receive(1); got != "?") {
            return ::testing::AssertionFailure() << "the device got [" << got << "], not the probe";
        }
        return ::testing::AssertionSuccess();
    }

    PlainMainLoop loop;
    std::shared_ptr<net::NetDeviceLayer> layer;
    TComm comm{loop, layer};
    Recorder rec;
};

// ---- against a scripted server ----

// A server's commands and data, told apart the way a server reads a client.
struct ClientStream {
    std::string Data;
    std::vector<std::string> Commands; // each sub-negotiation's body
    std::string Stray;                 // anything that is neither
};
ClientStream ParseClient(const std::string& wire) {
    ClientStream out;
    for (std::size_t i = 0; i < wire.size();) {
        const auto b = static_cast<std::uint8_t>(wire[i]);
        if (b != 255) {
            out.Data += wire[i++];
        } else if (i + 1 < wire.size() && static_cast<std::uint8_t>(wire[i + 1]) == 255) {
            out.Data += wire[i];
            i += 2;
        } else if (i + 2 < wire.size() && static_cast<std::uint8_t>(wire[i + 1]) >= 251 &&
                   static_cast<std::uint8_t>(wire[i + 1]) <= 254) {
            i += 3; // negotiation
        } else if (i + 1 < wire.size() && static_cast<std::uint8_t>(wire[i + 1]) == 250) {
            const std::size_t end = wire.find(B({255, 240}), i + 2);
            if (end == std::string::npos) {
                out.Stray += wire.substr(i);
                break;
            }
            out.Commands.push_back(wire.substr(i + 2, end - i - 2));
            i = end + 2;
        } else {
            out.Stray += wire.substr(i, 2);
            i += 2;
        }
    }
    return out;
}

// Reads the client's opening whole: the greeting, then the line settings,
// which end with RTS without flow control. Read before the server closes,
// so that the close is not a reset, or before a test looks for what follows.
std::string ReceiveOpening(ScriptedServer& server) {
    std::string wire;
    const auto whole = [&] {
        for (const std::string& command : ParseClient(wire).Commands) {
            if (command == B({44, 5, 11}) || command == B({44, 5, 12})) {
                return true;
            }
        }
        return false;
    };
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!whole() && std::chrono::steady_clock::now() < deadline) {
        wire += server.Receive(1, 10ms);
    }
    return wire;
}

TEST(Net, TheClientNegotiatesAndItsLineSettingsReachTheServerAsSent) {
    ScriptedServer server;
    NetRig rig(server.Name());
    rig.comm.SetBaudRate(19200);
    rig.comm.SetByteSize(TByteSize::_7);
    rig.comm.SetParity(TParity::Even);
    rig.comm.SetStopBits(TStopBits::_2);
    ASSERT_EQ(OpenError(rig.comm), "") << "a network port opens at once and connects behind";
    ASSERT_TRUE(server.Accept());
    const std::string sb = B({255, 250, 44});
    const std::string se = B({255, 240});
    const std::string asked = sb + B({0}) + se; // what the server calls itself
    const std::string expected = B({255, 251, 0, 255, 253, 0, 255, 251, 44}) + sb + B({10, 0x1E}) + se + sb +
                                 B({11, 0xFF, 0xFF}) + se + asked + sb + B({12, 3}) + se + sb +
                                 B({1, 0, 0, 0x4B, 0}) + se + sb + B({2, 7}) + se + sb + B({3, 3}) + se + sb +
                                 B({4, 2}) + se + sb + B({5, 1}) + se + sb + B({5, 8}) + se + sb +
                                 B({5, 12}) + se;
    const std::string got = server.Receive(expected.size());
    EXPECT_EQ(got, expected)
        << "binary both ways, the Com Port Option, the notification masks (0xFF doubled), "
           "the server's signature asked for, a purge, 19200 baud, 7 bits, even parity, 2 stop bits, "
           "no flow control, DTR on, RTS off";
    ASSERT_TRUE(rig.Eventually([&] { return rig.comm.Link().Up; }));
    EXPECT_TRUE(rig.comm.SetDtr(false));
    EXPECT_EQ(server.Receive(7).substr(0, 7), sb + B({5, 9}) + se) << "DTR off";
    rig.comm.SetBaudRate(57600); // the open port's line changed
    EXPECT_EQ(server.Receive(10).substr(0, 10), sb + B({1, 0, 0, 0xE1, 0}) + se) << "57600 baud at once";
}

TEST(Net, NotificationsSuspendAndResumeAndEveryByteValue) {
    ScriptedServer server;
    NetRig rig(server.Name());
    ASSERT_TRUE(rig.Connect(server));
    ReceiveOpening(server);

    // Modem lines and line errors, in order, with data between.
    server.Send("a" + B({255, 250, 44, 107, 0x88 | 0x10, 255, 240}) + B({255, 250, 44, 106, 0x08, 255, 240}));
    ASSERT_TRUE(rig.RunUntil([&] { return rig.rec.Count("error:8") == 1 && rig.rec.Bytes == "a"; }));
    EXPECT_EQ(rig.rec.Count("modem:8"), 1) << "the carrier changed";
    std::uint32_t status = 0;
    ASSERT_TRUE(rig.comm.GetModemStatus(status));
    EXPECT_EQ(status, kMsRlsdOn | kMsCtsOn);

    // All 256 values both ways, the server's 0xFF doubled, and an IAC pair split across reads.
    const std::string all = AllBytes();
    server.Send(B({255, 255}).substr(0, 0) + std::string(all).replace(255, 1, B({255, 255})));
    server.Send("b" + B({255}));
    std::this_thread::sleep_for(30ms);
    server.Send(B({255}) + "c");
    ASSERT_TRUE(rig.RunUntil([&] { return rig.rec.Bytes.size() >= 1 + 256 + 3; }));
    EXPECT_EQ(rig.rec.Bytes, "a" + all + "b" + B({255}) + "c");
    ASSERT_TRUE(Send(rig.comm, all));
    EXPECT_EQ(server.Receive(257), std::string(all).replace(255, 1, B({255, 255})));

    // Suspended, the client holds its data until the server resumes it. The
    // byte after the suspension shows that the client has read it.
    server.Send(B({255, 250, 44, 108, 255, 240}) + "d");
    ASSERT_TRUE(rig.RunUntil([&] { return rig.rec.Bytes.ends_with("cd"); }));
    ASSERT_TRUE(Send(rig.comm, "held"));
    EXPECT_EQ(server.Receive(4, 200ms), "");
    server.Send(B({255, 250, 44, 109, 255, 240}));
    EXPECT_EQ(server.Receive(4), "held");
    EXPECT_EQ(rig.rec.Count("hangup"), 0);
}

TEST(Net, BadOrTruncatedProtocolEndsTheLineWithOneHangupAndAReason) {
    struct Case {
        const char* name;
        std::string bytes;
        bool close;
        const char* reason;
    };
    const Case cases[] = {
        {"a malformed sub-negotiation", "kept" + B({255, 250, 44, 106, 1, 2, 255, 240}) + "lost", false,
         "the server broke the RFC 2217 protocol"},
        {"IAC and no command", "kept" + B({255, 7}) + "lost", false,
         "the server broke the RFC 2217 protocol"},
        {"a sub-negotiation cut off", B({255, 253, 44}) + "kept" + B({255, 250, 44, 106}), true,
         "closed the connection"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int descriptors = OpenDescriptors();
        {
            ScriptedServer server;
            NetRig rig(server.Name());
            ASSERT_EQ(OpenError(rig.comm), "");
            ASSERT_TRUE(server.Accept());
            server.Send(c.bytes);
            if (c.close) {
                ReceiveOpening(server); // first: closing on unread bytes would reset the connection
                server.Close();
            }
            ASSERT_TRUE(rig.RunUntil([&] { return rig.rec.Count("hangup") == 1; }));
            rig.loop.RunFor(50ms);
            EXPECT_EQ(rig.rec.Count("hangup"), 1);
            EXPECT_EQ(rig.rec.Bytes, "kept") << "what came before the fault, and nothing of what followed";
            EXPECT_NE(rig.comm.Link().Reason.find(c.reason), std::string::npos) << rig.comm.Link().Reason;
            EXPECT_FALSE(rig.comm.Link().Up);
        }
        EXPECT_EQ(OpenDescriptors(), descriptors) << "nothing leaked";
    }
}

// Whatever answers at an rfc2217:// name and closes before it has said a
// word of the Com Port Option is no RFC 2217 server: a protocol fault, which
// asking again would only repeat. A server that has spoken of it and then
// closes has lost its port (ser2net, when another client has the device).
TEST(Net, AServerThatClosesBeforeSpeakingOfTheComPortOptionIsNoRfc2217Server) {
    struct Case {
        const char* name;
        std::string says;
        bool reads; // before it closes: else the close is a reset
        bool fault;
    };
    const Case cases[] = {
        {"a web server", "HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n", true, true},
        {"a server that resets at once", "", false, true},
        {"ser2net, the device in use", B({255, 253, 44}) + "Port already in use\r\n", true, false},
        {"a Telnet server without the option", B({255, 254, 44}), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server;
        NetRig rig(server.Name());
        ASSERT_EQ(OpenError(rig.comm), "");
        ASSERT_TRUE(server.Accept());
        server.Send(c.says);
        if (c.reads) {
            ReceiveOpening(server);
        }
        server.Close();
        ASSERT_TRUE(rig.RunUntil([&] { return rig.rec.Count("hangup") == 1; }));
        const LinkState link = rig.comm.Link();
        EXPECT_EQ(link.Error == kErrorInvalidData, c.fault) << link.Reason;
        EXPECT_EQ(link.Reason.starts_with("not an RFC 2217 server: "), c.fault) << link.Reason;
        EXPECT_EQ(rig.rec.Bytes, ParseClient(c.says).Data) << "what it said is shown, once";
    }
}

TEST(Net, ARefusedConnectionAndAHostThatNeverAnswersFailPlainlyAndPromptly) {
    // Longer than any test waits: what ends within the test's patience did
    // not wait for the time-out.
    constexpr auto kNever = 4 * kPatience;
    const int descriptors = OpenDescriptors();
    int refusedPort = 0;
    {
        ScriptedServer closed; // a port nobody listens on any more
        refusedPort = closed.Port();
    }
    {
        NetRig rig("tcp://127.0.0.1:" + std::to_string(refusedPort), kNever);
        ASSERT_EQ(OpenError(rig.comm), "");
        ASSERT_TRUE(rig.RunUntil([&] { return rig.rec.Count("hangup") == 1; })) << "refused at once";
        EXPECT_FALSE(rig.comm.Link().EverUp);
        EXPECT_NE(rig.comm.Link().Reason.find("the connection was refused"), std::string::npos)
            << rig.comm.Link().Reason;
    }
    {
        SilentServer dead;
        {
            NetRig rig("rfc2217://127.0.0.1:" + std::to_string(dead.Port()), 400ms);
            ASSERT_EQ(OpenError(rig.comm), "");
            rig.loop.RunFor(100ms);
            EXPECT_FALSE(rig.comm.Link().Up) << "still trying";
            ASSERT_TRUE(rig.RunUntil([&] { return rig.rec.Count("hangup") == 1; }));
            EXPECT_EQ(rig.comm.Link().Reason, "no answer within 400 ms")
                << "said once: the status names the port";
        }
        {
            NetRig rig("rfc2217://127.0.0.1:" + std::to_string(dead.Port()), kNever);
            ASSERT_EQ(OpenError(rig.comm), "");
            const auto start = std::chrono::steady_clock::now();
            rig.comm.Close(); // the user gives up while it connects
            EXPECT_LT(std::chrono::steady_clock::now() - start, kPatience)
                << "without waiting for the time-out";
        }
    }
    EXPECT_EQ(OpenDescriptors(), descriptors) << "nothing leaked";
}

TEST(Net, CommandsGoOutBetweenDataBytesNeverInsideAnEscaped0xFF) {
    ScriptedServer server;
    server.SetReceiveBuffer(4096); // the client's sends come back short, often
    NetRig rig(server.Name());
    ASSERT_TRUE(rig.Connect(server));
    const std::string block(65535, '\xFF');
    constexpr int kBlocks = 24;
    for (int i = 0; i < kBlocks; ++i) {
        ASSERT_TRUE(Send(rig.comm, block));
    }
    std::jthread toggler([&](std::stop_token stop) {
        for (int i = 0; !stop.stop_requested() && i < 2000; ++i) {
            rig.comm.SetDtr(i % 2 == 0);
            std::this_thread::sleep_for(100us);
        }
    });
    std::string wire;
    const std::size_t expected = 2 * block.size() * kBlocks; // each FF doubled on the wire
    constexpr std::size_t kDtrCommand = 7;                   // FF FA 2C 05 0x FF F0
    constexpr int kToggles = 1 + 2000;                       // the opening's DTR on, and every toggle
    const auto filling = std::chrono::steady_clock::now() + kPatience / 2;
    while (std::chrono::steady_clock::now() < filling && wire.size() < expected / 2) {
        wire += server.Receive(4096, 1ms); // slowly, so the client's socket stays full
    }
    toggler.join();
    const auto count = [](const ClientStream& stream) {
        int toggles = 0;
        for (const auto& command : stream.Commands) {
            toggles += command == B({44, 5, 8}) || command == B({44, 5, 9}) ? 1 : 0;
        }
        return toggles;
    };
    // The rest, however slowly it comes; parsed only once it can be whole.
    const auto whole = [&] {
        if (wire.size() < expected + kToggles * kDtrCommand) {
            return false;
        }
        const ClientStream stream = ParseClient(wire);
        return stream.Data.size() >= expected / 2 && count(stream) >= kToggles;
    };
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline && !whole()) {
        wire += server.Receive(1 << 20, 50ms);
    }
    wire += server.Receive(1 << 20, 100ms); // nothing more may follow
    const ClientStream stream = ParseClient(wire);
    EXPECT_EQ(stream.Data.size(), expected / 2) << "every 0xFF, once";
    EXPECT_EQ(stream.Data.find_first_not_of('\xFF'), std::string::npos) << "and nothing else";
    EXPECT_TRUE(stream.Stray.empty()) << stream.Stray.size() << " stray bytes";
    EXPECT_EQ(count(stream), kToggles) << "no command lost";
}

TEST(Net, ASignatureAskedForIsGivenAndTheServersIsKept) {
    ScriptedServer server;
    NetRig rig(server.Name());
    ASSERT_TRUE(rig.Connect(server));
    ReceiveOpening(server);
    server.Send("a" + B({255, 250, 44, 100, 255, 240}) + "b" + B({255, 250, 44, 100}) + "ser2net 4.6" +
                B({255, 240}));
    EXPECT_EQ(server.Receive(17), B({255, 250, 44, 0}) + "Lintrel 1.2" + B({255, 240}));
    ASSERT_TRUE(rig.RunUntil([&] { return rig.rec.Bytes == "ab"; }));
    EXPECT_EQ(rig.comm.Link().Peer, "ser2net 4.6");
    EXPECT_TRUE(rig.comm.Link().Up);
    EXPECT_EQ(rig.rec.Count("hangup"), 0) << "the session goes on";
}

TEST(Net, ABreakIsSetControlOnThenOffAndARawLinkSaysItHasNone) {
    ScriptedServer server;
    NetRig rig(server.Name());
    ASSERT_TRUE(rig.Connect(server));
    ReceiveOpening(server);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(rig.comm.SendBreak(250));
    const std::string sb = B({255, 250, 44});
    const std::string se = B({255, 240});
    EXPECT_EQ(server.Receive(7), sb + B({5, 5}) + se) << "break on";
    EXPECT_EQ(server.Receive(7), sb + B({5, 6}) + se) << "break off";
    EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);

    ScriptedServer raw;
    NetRig plain("tcp://127.0.0.1:" + std::to_string(raw.Port()));
    ASSERT_TRUE(plain.Connect(raw));
    EXPECT_FALSE(plain.comm.SendBreak(250));
    EXPECT_EQ(LastError(), kErrorNotSupported);
}

TEST(Net, AServerThatRefusesTheComPortOptionIsSaidAndCarriesOnRaw) {
    ScriptedServer server;
    NetRig rig(server.Name());
    ASSERT_EQ(OpenError(rig.comm), "");
    ASSERT_TRUE(server.Accept());
    server.Send(B({255, 254, 44})); // DONT COM-PORT
    ASSERT_TRUE(rig.Eventually([&] { return !rig.comm.Link().Note.empty(); }));
    EXPECT_NE(rig.comm.Link().Note.find("does not take line settings"), std::string::npos);
    ReceiveOpening(server);
    EXPECT_FALSE(rig.comm.SetDtr(true)) << "not asked of a server that said no";
    EXPECT_EQ(LastError(), kErrorNotSupported);
    rig.comm.SetBaudRate(115200);
    ASSERT_TRUE(Send(rig.comm, "raw"));
    EXPECT_EQ(server.Receive(3), "raw") << "no command before the data";
    server.Send("still here");
    ASSERT_TRUE(rig.RunUntil([&] { return rig.rec.Bytes == "still here"; }));
}

TEST(Net, EachAddressGetsItsShareSoAnAddressThatNeverAnswersLeavesTheNextItsTurn) {
    SilentServer dead;
    ScriptedServer live;
    const auto resolver = [&](const std::string&, std::uint16_t, std::uint32_t& error) {
        auto first = net::Resolve("127.0.0.1", static_cast<std::uint16_t>(dead.Port()), true, error);
        auto second = net::Resolve("127.0.0.1", static_cast<std::uint16_t>(live.Port()), true, error);
        first.insert(first.end(), second.begin(), second.end());
        return first;
    };
    PlainMainLoop loop;
    TComm comm(loop, std::make_shared<net::NetDeviceLayer>(2s, resolver));
    Recorder rec;
    rec.Attach(comm);
    comm.SetCommName("tcp://lab-host:2000");
    ASSERT_EQ(OpenError(comm), "");
    ASSERT_TRUE(live.Accept()) << "the second address was tried within the time";
    ASSERT_TRUE(loop.RunUntil([&] { return comm.Link().Up || rec.Count("hangup") > 0; }, kPatience));
    EXPECT_TRUE(comm.Link().Up) << comm.Link().Reason;
    comm.Close();
}

TEST(Net, ANetworkPortLeavesNoDescriptorToAChildProgram) {
    const auto descriptors = [] {
        std::vector<int> fds;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            fds.push_back(std::stoi(entry.path().filename().string()));
        }
        return fds;
    };
    const std::vector<int> before = descriptors();
    ScriptedServer server;
    NetRig rig(server.Name());
    ASSERT_TRUE(rig.Connect(server));
    for (int fd : descriptors()) {
        if (std::find(before.begin(), before.end(), fd) != before.end() || fd == server.Client() ||
            ::fcntl(fd, F_GETFD) < 0) {
            continue; // the test's own, or the listing's, now closed
        }
        EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << "descriptor " << fd << " would pass to a child";
    }
}

// A server faster than the window is slowed down by TCP's own flow control:
// what waits on the way is bounded, and nothing is lost.
TEST(Net, AFloodFasterThanTheOwnerIsHeldBackAndArrivesWhole) {
    ScriptedServer server;
    NetRig rig("tcp://127.0.0.1:" + std::to_string(server.Port()));
    ASSERT_EQ(OpenError(rig.comm), "");
    ASSERT_TRUE(server.Accept());
    std::atomic<std::size_t> sent{0};
    constexpr std::size_t kTotal = 96u << 20;
    std::jthread flood([&](std::stop_token stop) {
        std::string block(65536, '\0');
        for (std::size_t i = 0; i < block.size(); ++i) {
            block[i] = static_cast<char>(i * 13);
        }
        ::fcntl(server.Client(), F_SETFL, ::fcntl(server.Client(), F_GETFL) | O_NONBLOCK);
        while (!stop.stop_requested() && sent < kTotal) {
            const ssize_t n =
                ::send(server.Client(), block.data() + sent % block.size(),
                       std::min(block.size() - sent % block.size(), kTotal - sent), MSG_NOSIGNAL);
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
            } else {
                std::this_thread::sleep_for(1ms);
            }
        }
    });
    // Nobody dispatches: the server's sending comes to a stop.
    std::size_t last = 0;
    ASSERT_TRUE(Eventually([&] {
        const std::size_t now = sent;
        const bool still = now == last && now > 0;
        last = now;
        std::this_thread::sleep_for(200ms);
        return still;
    }));
    EXPECT_LT(sent.load(), 48u << 20) << "held back, not taken into memory";
    std::size_t got = 0;
    bool intact = true;
    rig.comm.OnReceiveData = [&](TComm*, const std::uint8_t* buffer, std::uint16_t length) {
        for (std::uint16_t i = 0; i < length; ++i, ++got) {
            intact = intact && buffer[i] == static_cast<std::uint8_t>((got % 65536) * 13);
        }
    };
    ASSERT_TRUE(rig.RunUntil([&] { return got >= kTotal; }, 2 * kPatience)) << got << " of " << kTotal;
    EXPECT_TRUE(intact);
}

// ---- against ser2net ----

#define NEED_SER2NET(server)                                                                                 \
    if (!(server).Running()) {                                                                               \
        GTEST_SKIP() << "ser2net is not installed (tools/setup-deps.sh installs it)";                        \
    }

TEST(Ser2net, EveryByteValueBothWaysOverRfc2217AndOverRawTcp) {
    const std::string all = AllBytes();
    for (const bool raw : {false, true}) {
        // A server each: ser2net lets a device go only a while after its connection ends.
        Ser2net ser2net;
        NEED_SER2NET(ser2net);
        SCOPED_TRACE(raw ? "raw TCP" : "RFC 2217");
        NetRig rig(raw ? ser2net.Raw() : ser2net.Rfc2217());
        ASSERT_TRUE(rig.ConnectThrough(ser2net));
        ser2net.Device().Send(all);
        ASSERT_TRUE(rig.RunUntil([&] { return rig.rec.Bytes.size() >= 256; }));
        EXPECT_EQ(rig.rec.Bytes, all);
        ASSERT_TRUE(Send(rig.comm, all));
        EXPECT_EQ(ser2net.Device().Receive(256), all);
        EXPECT_EQ(rig.rec.Count("hangup"), 0);
    }
}

TEST(Ser2net, AMegabyteBurstArrivesCompleteInOrderInChunksOfAtMost2048) {
    Ser2net ser2net;
    NEED_SER2NET(ser2net);
    NetRig rig(ser2net.Rfc2217());
    rig.comm.SetBaudRate(115200);
    ASSERT_TRUE(rig.ConnectThrough(ser2net));
    std::string burst(1 << 20, '\0');
    for (std::size_t i = 0; i < burst.size(); ++i) {
        burst[i] = static_cast<char>((i * 31 + i / 4096) & 0xFF);
    }
    std::jthread sender([&](std::stop_token stop) { ser2net.Device().Send(burst, stop); });
    const bool complete = rig.RunUntil([&] { return rig.rec.Bytes.size() >= burst.size(); }, 2 * kPatience);
    sender.request_stop();
    sender.join();
    ASSERT_TRUE(complete) << rig.rec.Bytes.size() << " bytes arrived";
    EXPECT_TRUE(rig.rec.Bytes == burst) << "bytes lost, reordered or changed";
    for (std::size_t size : rig.rec.ChunkSizes) {
        ASSERT_LE(size, 2048u);
    }
}

TEST(Ser2net, ASignatureLongerThanAnyComPortMessageIsAskedForAndTakenWhole) {
    const std::string signature =
        "Rack 3, bay 2: the bench supply's console at 115200 8N1. Ask the lab before "
        "resetting it, and log what you change.";
    Ser2net ser2net(signature);
    NEED_SER2NET(ser2net);
    NetRig rig(ser2net.Rfc2217());
    ASSERT_TRUE(rig.ConnectThrough(ser2net));
    ASSERT_TRUE(rig.Eventually([&] { return !rig.comm.Link().Peer.empty() || !rig.comm.Link().Up; }));
    EXPECT_EQ(rig.comm.Link().Peer, signature) << rig.comm.Link().Reason;
    ser2net.Device().Send("still here");
    ASSERT_TRUE(rig.RunUntil([&] { return rig.rec.Bytes == "still here"; }));
    EXPECT_EQ(rig.rec.Count("hangup"), 0);
}

TEST(Ser2net, LineSettingsSentOverRfc2217ReachTheDevice) {
    Ser2net ser2net;
    NEED_SER2NET(ser2net);
    NetRig rig(ser2net.Rfc2217());
    rig.comm.SetBaudRate(57600);
    rig.comm.SetStopBits(TStopBits::_2);
    rig.comm.SetByteSize(TByteSize::_7);
    rig.comm.SetParity(TParity::Even);
    ASSERT_EQ(OpenError(rig.comm), "");
    // A pty keeps the rate and the stop bits; it forces 8 bits without parity
    // whatever it is told, so those two are checked on the wire instead.
    std::uint32_t baud = 0;
    termios tio{};
    ASSERT_TRUE(rig.Eventually([&] {
        return posix::GetSpeed(ser2net.Device().Spare(), baud) && baud == 57600 &&
               ::tcgetattr(ser2net.Device().Spare(), &tio) == 0 && (tio.c_cflag & CSTOPB);
    })) << "speed "
        << baud;
    rig.comm.SetBaudRate(9600); // a change on an open port goes straight through
    ASSERT_TRUE(
        rig.Eventually([&] { return posix::GetSpeed(ser2net.Device().Spare(), baud) && baud == 9600; }));
}

TEST(Ser2net, Ser2netStoppingMidStreamGivesOneHangupRequest) {
    Ser2net ser2net;
    NEED_SER2NET(ser2net);
    NetRig rig(ser2net.Rfc2217());
    ASSERT_TRUE(rig.ConnectThrough(ser2net));
    // Stopped and joined however the test ends: a failing assertion must not become an abort.
    std::jthread sender([&](std::stop_token stop) {
        while (ser2net.Device().Send(std::string(512, 'q'), stop)) {
        }
    });
    ASSERT_TRUE(rig.RunUntil([&] { return rig.rec.Bytes.size() > 10000; }));
    ser2net.Stop();
    ASSERT_TRUE(rig.RunUntil([&] { return rig.rec.Count("hangup") == 1; }));
    sender.request_stop();
    sender.join();
    rig.loop.RunFor(100ms);
    EXPECT_EQ(rig.rec.Count("hangup"), 1);
    EXPECT_TRUE(rig.comm.Link().EverUp);
    EXPECT_NE(rig.comm.Link().Reason.find("closed the connection"), std::string::npos)
        << rig.comm.Link().Reason;
    EXPECT_FALSE(Send(rig.comm, "x"));
}

} // namespace
} // namespace lintrel::test
