// SPDX-License-Identifier: GPL-3.0-or-later
// A TCP server on 127.0.0.1 that a test scripts byte by byte: the far end of
// a network port, saying what no real server can be made to say.
#pragma once

#include "Patience.h"
#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace lintrel::test {

class ScriptedServer {
public:
    // backlog 0 and never accepting: once one connection waits, later ones
    // are not answered at all, as by a host that is down.
    // port 0: any free one.
    explicit ScriptedServer(int backlog = 4, int port = 0) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::listen(listener_, backlog) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            throw std::runtime_error("cannot listen");
        }
        port_ = ntohs(address.sin_port);
    }
    ~ScriptedServer() {
        Close();
        ::close(listener_);
    }
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    int Port() const { return port_; }
    int Client() const { return client_; }
    // A small receive buffer (set before Accept): the client's sends fill up sooner.
    void SetReceiveBuffer(int bytes) { ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes); }
    std::string Name(const char* scheme = "rfc2217") const {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_);
    }

    bool Accept(std::chrono::milliseconds timeout = kPatience) {
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1) {
            return false;
        }
        client_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        return client_ >= 0;
    }

    void Send(const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::send(client_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) {
                throw std::runtime_error("client gone");
            }
            done += static_cast<std::size_t>(n);
        }
    }

    // What the client sent within the time, or until `count` bytes came.
    std::string Receive(std::size_t count, std::chrono::milliseconds timeout = kPatience) {
        std::string got;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        char buffer[65536];
        while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
            pollfd p{client_, POLLIN, 0};
            if (::poll(&p, 1, 20) == 1) {
                const ssize_t n = ::recv(client_, buffer, sizeof buffer, 0);
                if (n <= 0) {
                    break;
                }
                got.append(buffer, static_cast<std::size_t>(n));
            }
        }
        return got;
    }

    void Close() {
        if (client_ >= 0) {
            ::close(client_);
            client_ = -1;
        }
    }

private:
    int listener_ = -1;
    int client_ = -1;
    int port_ = 0;
};

// A host that is up and answers nobody: a listener without room, whose one
// waiting place is taken by a connection of its own.
class SilentServer {
public:
    SilentServer() : fill_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(server_.Port()));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(fill_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    ~SilentServer() { ::close(fill_); }
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

    int Port() const { return server_.Port(); }

private:
    ScriptedServer server_{0};
    int fill_;
};

} // namespace lintrel::test
