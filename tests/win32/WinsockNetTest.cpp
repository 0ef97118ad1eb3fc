// SPDX-License-Identifier: GPL-3.0-or-later
// The network backend on Winsock: a raw TCP port served from inside the test.
#include "../support/Patience.h"
#include "../support/Recorder.h"
#include "serial/net/NetDevice.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <thread>

namespace lintrel::test {
namespace {

using namespace serial;
using namespace std::chrono_literals;

// One connection on 127.0.0.1, accepted and driven by the test.
class LoopbackServer {
public:
    LoopbackServer() {
        WSADATA data{};
        ::WSAStartup(MAKEWORD(2, 2), &data);
        // The port in the address below stays zero, so the system picks a free one and tests need
        // no fixed number.
        listener_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int size = sizeof address;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size);
        ::listen(listener_, 4);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
        // Known once the socket is bound; getsockname has written the chosen port over the zero,
        // in network byte order.
        port_ = ntohs(address.sin_port);
    }
    ~LoopbackServer() {
        // Without a successful Accept there is no client socket to close.
        if (client_ != INVALID_SOCKET) {
            ::closesocket(client_);
        }
        ::closesocket(listener_);
        ::WSACleanup();
    }
    int Port() const { return port_; }
    // Bounded: a client that never comes fails the test instead of holding it.
    bool Accept() {
        // Waiting first keeps accept from blocking when nobody connects.
        if (!Ready(listener_)) {
            return false;
        }
        client_ = ::accept(listener_, nullptr, nullptr);
        return client_ != INVALID_SOCKET;
    }
    void Send(const std::string& bytes) { ::send(client_, bytes.data(), static_cast<int>(bytes.size()), 0); }
    // Gives fewer bytes than asked for when the client falls quiet for too long or closes, so the
    // caller's comparison fails instead of the test hanging.
    std::string Receive(std::size_t count) {
        std::string got(count, '\0');
        std::size_t done = 0;
        while (done < count && Ready(client_)) {
            const int n = ::recv(client_, got.data() + done, static_cast<int>(count - done), 0);
            if (n <= 0) {
                break;
            }
            done += static_cast<std::size_t>(n);
        }
        // Drops the zero bytes that were set aside for data that did not come.
        got.resize(done);
        return got;
    }

private:
    // Whether the socket can be read (or a connection taken) within the test's patience.
    static bool Ready(SOCKET socket) {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(socket, &set);
        timeval limit{static_cast<long>(kPatience.count()), 0};
        // One socket is asked about, so 1 means ready; a time-out gives 0 and an error a negative
        // number, and both count as not ready. A closed connection also reads as ready, and recv
        // then returns 0.
        return ::select(0, &set, nullptr, nullptr, &limit) == 1;
    }

    SOCKET listener_ = INVALID_SOCKET;
    SOCKET client_ = INVALID_SOCKET;
    int port_ = 0;
};

TEST(Winsock, ARawTcpPortCarriesEveryByteValueBothWaysAndARefusalIsPlain) {
    std::string all;
    for (int i = 0; i < 256; ++i) {
        all += static_cast<char>(i);
    }
    // Outlives the block below, whose end closes the server and leaves this port without a
    // listener.
    int closedPort = 0;
    {
        LoopbackServer server;
        closedPort = server.Port();
        PlainMainLoop loop;
        TComm comm(loop, std::make_shared<net::NetDeviceLayer>());
        Recorder rec;
        rec.Attach(comm);
        comm.SetCommName("tcp://127.0.0.1:" + std::to_string(server.Port()));
        comm.SetReadIntervalTimeout(20);
        ASSERT_EQ(OpenError(comm), "");
        // The listening socket queues a connection until it is accepted, so opening and accepting
        // can follow each other on one thread.
        ASSERT_TRUE(server.Accept());
        server.Send(all);
        // The bytes may come in several chunks, so the wait is for their sum.
        ASSERT_TRUE(loop.RunUntil([&] { return rec.Bytes.size() >= 256; }, kPatience));
        EXPECT_EQ(rec.Bytes, all);
        ASSERT_TRUE(comm.SendData(reinterpret_cast<const std::uint8_t*>(all.data()), 256));
        EXPECT_EQ(server.Receive(256), all);
        EXPECT_EQ(rec.Count("hangup"), 0);
    }
    PlainMainLoop loop;
    TComm comm(loop, std::make_shared<net::NetDeviceLayer>());
    // A fresh recorder, so its hangup count starts from nothing.
    Recorder rec;
    rec.Attach(comm);
    comm.SetCommName("tcp://127.0.0.1:" + std::to_string(closedPort));
    // Opening succeeds although nobody listens. The refusal arrives later as a hangup while the
    // loop runs, so the reason is read after that wait.
    ASSERT_EQ(OpenError(comm), "");
    ASSERT_TRUE(loop.RunUntil([&] { return rec.Count("hangup") == 1; }, kPatience));
    EXPECT_NE(comm.Link().Reason.find("refused"), std::string::npos) << comm.Link().Reason;
}

} // namespace
} // namespace lintrel::test
