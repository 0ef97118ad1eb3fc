// SPDX-License-Identifier: GPL-3.0-or-later
#include "Sockets.h"

#include "serial/win32/WinApi.h"
#include <winsock2.h>
#include <ws2tcpip.h>

namespace lintrel::test::sockets {

static_assert(kNone == INVALID_SOCKET);

Library::Library() {
    WSADATA data{};
    ::WSAStartup(MAKEWORD(2, 2), &data);
}

Library::~Library() {
    ::WSACleanup();
}

void Close(Native s) {
    ::closesocket(s);
}

Native Listen(int backlog, int port, int& bound) {
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    const int on = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int size = sizeof address;
    if (::bind(s, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(s, backlog) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        Close(s);
        return kNone;
    }
    bound = ntohs(address.sin_port);
    return s;
}

Native ConnectLoopback(int port) {
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    return s;
}

void SetReceiveBuffer(Native s, int bytes) {
    ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bytes), sizeof bytes);
}

bool Readable(Native s, int timeoutMs) {
    WSAPOLLFD p{s, POLLRDNORM, 0};
    return ::WSAPoll(&p, 1, timeoutMs) == 1;
}

Native Accept(Native listener) {
    return ::accept(listener, nullptr, nullptr);
}

long Send(Native s, const char* bytes, std::size_t length) {
    return ::send(s, bytes, static_cast<int>(length), 0);
}

long Receive(Native s, char* bytes, std::size_t length) {
    return ::recv(s, bytes, static_cast<int>(length), 0);
}

} // namespace lintrel::test::sockets
