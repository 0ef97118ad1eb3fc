// SPDX-License-Identifier: GPL-3.0-or-later
// The socket calls of the tests' own servers, on POSIX.
#pragma once

#include <arpa/inet.h>
#include <cstddef>
#include <cstdint>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace lintrel::test::sockets {

using Native = int;
inline constexpr Native kNone = -1;

// Nothing to start on POSIX.
struct Library {};

inline void Close(Native s) {
    ::close(s);
}

// A listener on 127.0.0.1 (port 0: any free one), its port in `bound`; kNone if refused.
inline Native Listen(int backlog, int port, int& bound) {
    const Native s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(s, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(s, backlog) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        Close(s);
        return kNone;
    }
    bound = ntohs(address.sin_port);
    return s;
}

// A connection to 127.0.0.1, made without waiting for its answer.
inline Native ConnectLoopback(int port) {
    const Native s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    return s;
}

inline void SetReceiveBuffer(Native s, int bytes) {
    ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}
inline bool Readable(Native s, int timeoutMs) {
    pollfd p{s, POLLIN, 0};
    return ::poll(&p, 1, timeoutMs) == 1;
}
inline Native Accept(Native listener) {
    return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}
// A client gone is an error, not a signal.
inline long Send(Native s, const char* bytes, std::size_t length) {
    return static_cast<long>(::send(s, bytes, length, MSG_NOSIGNAL));
}
inline long Receive(Native s, char* bytes, std::size_t length) {
    return static_cast<long>(::recv(s, bytes, length, 0));
}

} // namespace lintrel::test::sockets
