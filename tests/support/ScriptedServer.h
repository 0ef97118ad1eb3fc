// SPDX-License-Identifier: GPL-3.0-or-later
// A TCP server on 127.0.0.1 that a test scripts byte by byte: the far end of
// a network port, saying what no real server can be made to say.
#pragma once

#include "Patience.h"
#ifdef _WIN32
#include "win32/Sockets.h"
#else
#include "posix/Sockets.h"
#endif
#include <chrono>
#include <stdexcept>
#include <string>

namespace lintrel::test {

class ScriptedServer {
public:
    // backlog 0 and never accepting: once one connection waits, later ones
    // are not answered at all, as by a host that is down.
    // port 0: any free one.
    explicit ScriptedServer(int backlog = 4, int port = 0) {
        listener_ = sockets::Listen(backlog, port, port_);
        if (listener_ == sockets::kNone) {
            throw std::runtime_error("cannot listen");
        }
    }
    ~ScriptedServer() {
        Close();
        sockets::Close(listener_);
    }
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    int Port() const { return port_; }
    sockets::Native Client() const { return client_; }
    // A small receive buffer (set before Accept): the client's sends fill up sooner.
    void SetReceiveBuffer(int bytes) { sockets::SetReceiveBuffer(listener_, bytes); }
    std::string Name(const char* scheme = "rfc2217") const {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_);
    }

    bool Accept(std::chrono::milliseconds timeout = kPatience) {
        if (!sockets::Readable(listener_, static_cast<int>(timeout.count()))) {
            return false;
        }
        client_ = sockets::Accept(listener_);
        return client_ != sockets::kNone;
    }

    void Send(const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const long n = sockets::Send(client_, bytes.data() + done, bytes.size() - done);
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
            if (sockets::Readable(client_, 20)) {
                const long n = sockets::Receive(client_, buffer, sizeof buffer);
                if (n <= 0) {
                    break;
                }
                got.append(buffer, static_cast<std::size_t>(n));
            }
        }
        return got;
    }

    void Close() {
        if (client_ != sockets::kNone) {
            sockets::Close(client_);
            client_ = sockets::kNone;
        }
    }

private:
    sockets::Library library_; // started before the sockets open, ended after they close
    sockets::Native listener_ = sockets::kNone;
    sockets::Native client_ = sockets::kNone;
    int port_ = 0;
};

// A host that is up and answers nobody: a listener without room, whose one
// waiting place is taken by a connection of its own.
class SilentServer {
public:
    SilentServer() : fill_(sockets::ConnectLoopback(server_.Port())) {}
    ~SilentServer() { sockets::Close(fill_); }
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

    int Port() const { return server_.Port(); }

private:
    ScriptedServer server_{0}; // first: it holds the socket library
    sockets::Native fill_;
};

} // namespace lintrel::test
