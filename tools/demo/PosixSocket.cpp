// SPDX-License-Identifier: GPL-3.0-or-later
#include "Socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace lintrel::demo::net {

namespace {

int Fd(const Socket& socket) {
    return static_cast<int>(socket.Native());
}

// Not left to a program the device might start.
void NotInherited(int fd) {
    ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
}

bool Wait(const Socket& socket, short events, int timeoutMs) {
    pollfd p{Fd(socket), events, 0};
    return ::poll(&p, 1, timeoutMs) > 0 && p.revents != 0;
}

} // namespace

Socket::~Socket() {
    if (Valid()) {
        ::close(static_cast<int>(handle_));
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
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        error = std::strerror(errno);
        return Socket();
    }
    Socket listener(static_cast<std::uintptr_t>(fd));
    NotInherited(fd);
    // Started again at once, the device gets its port back from the last
    // run's connections still winding down; a second listener still fails.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 4) != 0) {
        error = errno == EADDRINUSE ? "the port is in use"
                : errno == EACCES   ? "the port is reserved"
                                    : std::strerror(errno);
        return Socket();
    }
    return listener;
}

std::uint16_t LocalPort(const Socket& listener) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    ::getsockname(Fd(listener), reinterpret_cast<sockaddr*>(&address), &size);
    return ntohs(address.sin_port);
}

Socket Accept(const Socket& listener) {
    const int fd = ::accept(Fd(listener), nullptr, nullptr);
    if (fd < 0) {
        return Socket();
    }
    Socket accepted(static_cast<std::uintptr_t>(fd));
    NotInherited(fd);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    const int on = 1; // echoes and lines go out as they are made, as on a serial line
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return accepted;
}

bool WaitReadable(const Socket& socket, int timeoutMs) {
    return Wait(socket, POLLIN, timeoutMs);
}

bool WaitWritable(const Socket& socket, int timeoutMs) {
    return Wait(socket, POLLOUT, timeoutMs);
}

long Receive(const Socket& socket, char* bytes, std::size_t length) {
    const ssize_t n = ::recv(Fd(socket), bytes, length, 0);
    if (n > 0) {
        return static_cast<long>(n);
    }
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? 0 : -1;
}

long Send(const Socket& socket, const char* bytes, std::size_t length) {
    // A terminal gone mid-line is an error here, not the device's end: CatchStop ignores SIGPIPE.
    const ssize_t n = ::send(Fd(socket), bytes, length, 0);
    if (n >= 0) {
        return static_cast<long>(n);
    }
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
}

} // namespace lintrel::demo::net
