// SPDX-License-Identifier: GPL-3.0-or-later
#include "Socket.h"

#include <algorithm>
#include <cstring>

#ifdef _WIN32
#include "../win32/WinApi.h"
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace lintrel::serial::net {

namespace {

constexpr std::uintptr_t kNone = ~std::uintptr_t{0};

#ifdef _WIN32
using SocketFd = SOCKET;
using PollFd = WSAPOLLFD;
std::uint32_t LastError() {
    return static_cast<std::uint32_t>(::WSAGetLastError());
}
bool WouldBlock(std::uint32_t error) {
    return error == WSAEWOULDBLOCK;
}
bool InProgress(std::uint32_t error) {
    return error == WSAEWOULDBLOCK || error == WSAEINPROGRESS;
}
int PollSockets(PollFd* fds, unsigned count, int timeoutMs) {
    return ::WSAPoll(fds, count, timeoutMs);
}
void CloseNative(SocketFd s) {
    ::closesocket(s);
}
bool MakeNonBlocking(SocketFd s) {
    u_long on = 1;
    return ::ioctlsocket(s, FIONBIO, &on) == 0;
}
// Winsock is started once, for the life of the program.
void StartSockets() {
    static const bool started = [] {
        WSADATA data{};
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
}
#else
using SocketFd = int;
using PollFd = pollfd;
// errno as Winsock's numbers, so both builds report the same.
std::uint32_t FromErrno(int error) {
    switch (error) {
    case ECONNREFUSED:
        return kErrorConnectionRefused;
    case ETIMEDOUT:
        return kErrorTimedOut;
    case ECONNRESET:
    case EPIPE:
        return kErrorConnectionReset;
    case ENETUNREACH:
        return kErrorNetworkUnreachable;
    case EHOSTUNREACH:
        return kErrorHostUnreachable;
    case EWOULDBLOCK:
        return 10035;
    case EINPROGRESS:
        return 10036;
    default:
        return 10000 + static_cast<std::uint32_t>(error); // still distinct, and still a socket error
    }
}
std::uint32_t LastError() {
    return FromErrno(errno);
}
bool WouldBlock(std::uint32_t error) {
    return error == 10035;
}
bool InProgress(std::uint32_t error) {
    return error == 10035 || error == 10036;
}
int PollSockets(PollFd* fds, unsigned count, int timeoutMs) {
    int n = 0;
    do {
        n = ::poll(fds, count, timeoutMs);
    } while (n < 0 && errno == EINTR);
    return n;
}
void CloseNative(SocketFd s) {
    ::close(s);
}
bool MakeNonBlocking(SocketFd s) {
    return ::fcntl(s, F_SETFL, ::fcntl(s, F_GETFL) | O_NONBLOCK) == 0;
}
void StartSockets() {}
#endif

SocketFd N(std::uintptr_t handle) {
    return static_cast<SocketFd>(handle);
}

} // namespace

std::string NetErrorText(std::uint32_t error) {
    switch (error) {
    case kErrorConnectionRefused:
        return "the connection was refused";
    case kErrorTimedOut:
        return "the host did not answer";
    case kErrorConnectionReset:
        return "the connection was reset";
    case kErrorNetworkUnreachable:
        return "the network cannot be reached";
    case kErrorHostUnreachable:
        return "the host cannot be reached";
    case kErrorHostNotFound:
        return "the host is not known";
    default:
        return "network error " + std::to_string(error);
    }
}

std::vector<Address> Resolve(const std::string& host, std::uint16_t port, bool numericOnly,
                             std::uint32_t& error) {
    StartSockets();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = numericOnly ? AI_NUMERICHOST : 0;
    addrinfo* list = nullptr;
    std::vector<Address> addresses;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list) != 0 || list == nullptr) {
        error = kErrorHostNotFound;
        return addresses;
    }
    for (const addrinfo* a = list; a; a = a->ai_next) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(a->ai_addr);
        addresses.push_back({a->ai_family, std::vector<std::uint8_t>(bytes, bytes + a->ai_addrlen)});
    }
    ::freeaddrinfo(list);
    return addresses;
}

Socket::~Socket() {
    if (handle_ != kNone) {
        CloseNative(N(handle_));
    }
}

Socket::Socket(Socket&& other) noexcept : handle_(other.handle_) {
    other.handle_ = kNone;
}

Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        if (handle_ != kNone) {
            CloseNative(N(handle_));
        }
        handle_ = other.handle_;
        other.handle_ = kNone;
    }
    return *this;
}

bool Socket::Valid() const {
    return handle_ != kNone;
}

Socket Socket::Stream(int family, std::uint32_t& error) {
    StartSockets();
    Socket s;
#ifdef _WIN32
    const SocketFd native = ::socket(family, SOCK_STREAM, IPPROTO_TCP);
    const bool made = native != INVALID_SOCKET;
#else
    const SocketFd native = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP); // never a child's
    const bool made = native >= 0;
#endif
    if (!made) {
        error = LastError();
        return s;
    }
    s.handle_ = static_cast<std::uintptr_t>(native);
    int on = 1; // a terminal's bytes go out as they are typed, not coalesced
    ::setsockopt(native, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    if (!MakeNonBlocking(native)) {
        error = LastError();
        return Socket();
    }
    return s;
}

Socket Socket::Waker(std::uint32_t& error) {
    StartSockets();
    Socket s;
#ifdef _WIN32
    const SocketFd native = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (native == INVALID_SOCKET) {
#else
    const SocketFd native = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (native < 0) {
#endif
        error = LastError();
        return s;
    }
    s.handle_ = static_cast<std::uintptr_t>(native);
    sockaddr_in self{};
    self.sin_family = AF_INET;
    self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof self;
    if (::bind(native, reinterpret_cast<sockaddr*>(&self), size) != 0 ||
        ::getsockname(native, reinterpret_cast<sockaddr*>(&self), &size) != 0 ||
        ::connect(native, reinterpret_cast<sockaddr*>(&self), size) != 0 || !MakeNonBlocking(native)) {
        error = LastError();
        return Socket();
    }
    return s;
}

bool Socket::StartConnect(const Address& address, std::uint32_t& error) {
    if (::connect(N(handle_), reinterpret_cast<const sockaddr*>(address.Bytes.data()),
                  static_cast<socklen_t>(address.Bytes.size())) == 0) {
        return true;
    }
    error = LastError();
    return InProgress(error);
}

std::uint32_t Socket::ConnectResult() const {
    int value = 0;
    socklen_t size = sizeof value;
    if (::getsockopt(N(handle_), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&value), &size) != 0) {
        return LastError();
    }
#ifdef _WIN32
    return static_cast<std::uint32_t>(value);
#else
    return value == 0 ? 0 : FromErrno(value);
#endif
}

long Socket::Send(const char* bytes, std::size_t length, std::uint32_t& error) {
    const int chunk = static_cast<int>(std::min<std::size_t>(length, 1 << 20));
#ifdef _WIN32
    const long n = ::send(N(handle_), bytes, chunk, 0);
#else
    const long n = ::send(N(handle_), bytes, static_cast<std::size_t>(chunk), MSG_NOSIGNAL);
#endif
    if (n >= 0) {
        return n;
    }
    error = LastError();
    return WouldBlock(error) ? 0 : -1;
}

long Socket::Receive(char* bytes, std::size_t length, std::uint32_t& error) {
    const int chunk = static_cast<int>(std::min<std::size_t>(length, 1 << 20));
    const long n = ::recv(N(handle_), bytes, chunk, 0);
    if (n > 0) {
        return n;
    }
    if (n == 0) {
        error = 0; // the other side closed the connection
        return -1;
    }
    error = LastError();
    return WouldBlock(error) ? 0 : -1;
}

void Socket::Wake() {
    const char one = 1;
    ::send(N(handle_), &one, 1, 0);
}

void Socket::Drain() {
    char buffer[64];
    while (::recv(N(handle_), buffer, sizeof buffer, 0) > 0) {
    }
}

Readiness Poll(const Socket& socket, bool read, bool write, const Socket& waker, int timeoutMs) {
    PollFd fds[2] = {};
    fds[0].fd = N(socket.Native());
    fds[0].events = static_cast<short>((read ? POLLIN : 0) | (write ? POLLOUT : 0));
    fds[1].fd = N(waker.Native());
    fds[1].events = POLLIN;
    Readiness r;
    if (PollSockets(fds, 2, timeoutMs) < 0) {
        r.Failed = true;
        return r;
    }
    r.Readable = (fds[0].revents & (POLLIN | POLLHUP)) != 0;
    r.Writable = (fds[0].revents & POLLOUT) != 0;
    r.Failed = (fds[0].revents & (POLLERR | POLLNVAL)) != 0 && !r.Readable;
    r.Woken = (fds[1].revents & POLLIN) != 0;
    return r;
}

} // namespace lintrel::serial::net
