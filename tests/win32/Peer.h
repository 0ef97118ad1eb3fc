// SPDX-License-Identifier: GPL-3.0-or-later
// The far end of COM5 under Wine: a Linux pty that lintrel-pty-peer drives on
// the tests' request, over a connection on 127.0.0.1.
#pragma once

#include <winsock2.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

namespace lintrel::test {

// Drives the pty peer by requests over one TCP connection, which the constructor opens or else
// throws. Command sends a request and waits for "ok", while Receive gets a "data" line with a
// length and then that many raw bytes. Put and Take carry on until the full count has passed,
// since a socket may move fewer bytes per call. An answer must be read to its end before the next
// request, so calls from two threads would mix up their answers.
class Peer {
public:
    Peer() {
        WSADATA data{};
        ::WSAStartup(MAKEWORD(2, 2), &data);
        const char* file = std::getenv("LINTREL_PEER_PORT_FILE");
        // Stays 0 when the variable is unset or the file cannot be opened, and 0 is then reported
        // as no peer without trying to connect.
        int port = 0;
        if (file) {
            std::ifstream(file) >> port;
        }
        socket_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<u_short>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (port == 0 || ::connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            throw std::runtime_error("no pty peer (LINTREL_PEER_PORT_FILE)");
        }
    }
    ~Peer() {
        ::closesocket(socket_);
        ::WSACleanup();
    }
    // The destructor closes the socket, so a copy would close it a second time.
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    // Bytes the device sends.
    void Send(const std::string& bytes) { Command("send " + std::to_string(bytes.size()) + "\n" + bytes); }
    // What the device received, up to `count` bytes within the time.
    std::string Receive(std::size_t count, int ms = 5000) {
        // The peer does the waiting: it is told the count and the time limit.
        Put("recv " + std::to_string(count) + " " + std::to_string(ms) + "\n");
        unsigned long length = 0;
        if (std::sscanf(Line().c_str(), "data %lu", &length) != 1) {
            throw std::runtime_error("pty peer: bad answer");
        }
        // The length comes from the answer and may be below `count`, so a short result is no error
        // here; the caller compares the bytes.
        return Take(length);
    }
    void Flush() { Command("flush\n"); }
    // The device goes away, node and all; Renew puts a new one behind the same name.
    void Vanish() { Command("vanish\n"); }
    void Renew() { Command("renew\n"); }

private:
    void Command(const std::string& text) {
        Put(text);
        if (Line() != "ok") {
            // Names the request by its first line, leaving out the raw bytes that follow a "send".
            throw std::runtime_error("pty peer refused: " + text.substr(0, text.find('\n')));
        }
    }
    void Put(const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const int n = ::send(socket_, bytes.data() + done, static_cast<int>(bytes.size() - done), 0);
            if (n <= 0) {
                throw std::runtime_error("pty peer: connection lost");
            }
            done += static_cast<std::size_t>(n);
        }
    }
    std::string Take(std::size_t length) {
        std::string bytes(length, '\0');
        std::size_t done = 0;
        while (done < length) {
            const int n = ::recv(socket_, bytes.data() + done, static_cast<int>(length - done), 0);
            if (n <= 0) {
                throw std::runtime_error("pty peer: connection lost");
            }
            done += static_cast<std::size_t>(n);
        }
        return bytes;
    }
    std::string Line() {
        std::string line;
        // Reads byte by byte so that nothing behind the newline is taken: after "data 5" the five
        // bytes must still be there for Take.
        for (std::string c = Take(1); c != "\n"; c = Take(1)) {
            line += c;
        }
        return line;
    }

    SOCKET socket_ = INVALID_SOCKET;
};

} // namespace lintrel::test
