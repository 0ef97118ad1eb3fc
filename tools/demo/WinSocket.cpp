// SPDX-License-Identifier: GPL-3.0-or-later
#include "Socket.h"

#include <algorithm>
#include <climits>
#include <winsock2.h>
#include <ws2tcpip.h>

namespace lintrel::demo::net {

namespace {

SOCKET Native(const Socket& socket) {
    return static_cast<SOCKET>(socket.Native());
}

// Winsock is started once, for the life of the program.
void StartSockets() {
    static const bool started = [] {
        WSADATA data{};
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
}

bool Wait(const Socket& socket, short events, int timeoutMs) {
    WSAPOLLFD p{};
    p.fd = Native(socket);
    p.events = events;
    return ::WSAPoll(&p, 1, timeoutMs) > 0 && p.revents != 0;
}

int Chunk(std::size_t length) {
    return static_cast<int>(std::min<std::size_t>(length, INT_MAX));
}

bool WouldBlock() {
    return ::WSAGetLastError() == WSAEWOULDBLOCK;
}

} // namespace

Socket::~Socket() {
    if (Valid()) {
        ::closesocket(static_cast<SOCKET>(handle_));
    }
}

Socket::Socket(Socket&& other) noexcept : handle_(other.handle_) {
    other.handle_ = kNone;
}

Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        Socket gone(handle_);
        handle_ = other.handle_;
        other.handle_ = kNone;
    }
    return *this;
}

Socket Listen(std::uint16_t port, std::string& error) {
    StartSockets();
    const SOCKET native = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (native == INVALID_SOCKET) {
        error = "Winsock error " + std::to_string(::WSAGetLastError());
        return Socket();
    }
    Socket listener(static_cast<std::uintptr_t>(native));
    // No other program may take the port from under the device, nor share it.
    const BOOL on = TRUE;
    ::setsockopt(native, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = ::htons(port);
    address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
    if (::bind(native, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(native, 4) != 0) {
        const int code = ::WSAGetLastError();
        error = code == WSAEADDRINUSE ? "the port is in use"
                : code == WSAEACCES   ? "the port is reserved, or another program holds it"
                                      : "Winsock error " + std::to_string(code);
        return Socket();
    }
    return listener;
}

std::uint16_t LocalPort(const Socket& listener) {
    sockaddr_in address{};
    int size = sizeof address;
    ::getsockname(Native(listener), reinterpret_cast<sockaddr*>(&address), &size);
    return ::ntohs(address.sin_port);
}

Socket Accept(const Socket& listener) {
    const SOCKET native = ::accept(Native(listener), nullptr, nullptr);
    if (native == INVALID_SOCKET) {
        return Socket();
    }
    Socket accepted(static_cast<std::uintptr_t>(native));
    u_long nonBlocking = 1;
    ::ioctlsocket(native, FIONBIO, &nonBlocking);
    const BOOL on = TRUE; // echoes and lines go out as they are made, as on a serial line
    ::setsockopt(native, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    return accepted;
}

bool WaitReadable(const Socket& socket, int timeoutMs) {
    return Wait(socket, POLLIN, timeoutMs);
}

bool WaitWritable(const Socket& socket, int timeoutMs) {
    return Wait(socket, POLLOUT, timeoutMs);
}

long Receive(const Socket& socket, char* bytes, std::size_t length) {
    const int n = ::recv(Native(socket), bytes, Chunk(length), 0);
    if (n > 0) {
        return n;
    }
    return n < 0 && WouldBlock() ? 0 : -1; // a reset is an end like a close
}

long Send(const Socket& socket, const char* bytes, std::size_t length) {
    const int n = ::send(Native(socket), bytes, Chunk(length), 0);
    if (n >= 0) {
        return n;
    }
    return WouldBlock() ? 0 : -1;
}

} // namespace lintrel::demo::net
