// SPDX-License-Identifier: GPL-3.0-or-later
// The few socket calls the demo device's TCP line makes: PosixSocket.cpp,
// WinSocket.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace lintrel::demo::net {

// A socket, closed with the object.
class Socket {
public:
    Socket() = default;
    explicit Socket(std::uintptr_t native) : handle_(native) {}
    ~Socket();
    Socket(Socket&& other) noexcept;
    Socket& operator=(Socket&& other) noexcept;

    bool Valid() const { return handle_ != kNone; }
    std::uintptr_t Native() const { return handle_; }

    static constexpr std::uintptr_t kNone = ~std::uintptr_t{0};

private:
    std::uintptr_t handle_ = kNone;
};

// Listening on 127.0.0.1 only: the demo is for this machine, and a loopback
// port asks no firewall. Port 0: any free one. Invalid, with why, on failure.
Socket Listen(std::uint16_t port, std::string& error);
std::uint16_t LocalPort(const Socket& listener);
// The next waiting connection, non-blocking; invalid when there is none.
Socket Accept(const Socket& listener);

// Whether there is something to read (bytes, an end, an error) or room to
// write within timeoutMs.
bool WaitReadable(const Socket& socket, int timeoutMs);
bool WaitWritable(const Socket& socket, int timeoutMs);
// Bytes moved; 0 when the socket would block; -1 once the connection has
// ended: closed, reset or failed.
long Receive(const Socket& socket, char* bytes, std::size_t length);
long Send(const Socket& socket, const char* bytes, std::size_t length);

} // namespace lintrel::demo::net
