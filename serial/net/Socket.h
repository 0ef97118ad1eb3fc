// SPDX-License-Identifier: GPL-3.0-or-later
// The few socket calls the network backend makes, on POSIX and on Winsock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lintrel::serial::net {

// Network errors as the device layer reports them: Winsock's numbers.
inline constexpr std::uint32_t kErrorNetworkUnreachable = 10051;
inline constexpr std::uint32_t kErrorConnectionReset = 10054;
inline constexpr std::uint32_t kErrorTimedOut = 10060;
inline constexpr std::uint32_t kErrorConnectionRefused = 10061;
inline constexpr std::uint32_t kErrorHostUnreachable = 10065;
inline constexpr std::uint32_t kErrorHostNotFound = 11001;

// What an error means, for a person.
std::string NetErrorText(std::uint32_t error);

struct Address {
    int Family = 0;
    std::vector<std::uint8_t> Bytes; // a sockaddr of that family
};

// Blocks while a name is looked up; a numeric host never blocks.
std::vector<Address> Resolve(const std::string& host, std::uint16_t port, bool numericOnly,
                             std::uint32_t& error);

// A non-blocking socket, closed with the object.
class Socket {
public:
    Socket() = default;
    ~Socket();
    Socket(Socket&& other) noexcept;
    Socket& operator=(Socket&& other) noexcept;

    static Socket Stream(int family, std::uint32_t& error);
    // A datagram socket that talks to itself: a wake-up any poll can include.
    static Socket Waker(std::uint32_t& error);

    bool Valid() const;
    // Started, or refused at once (error set).
    bool StartConnect(const Address& address, std::uint32_t& error);
    // After the socket turned writable: 0 when connected, else why not.
    std::uint32_t ConnectResult() const;
    // Bytes moved; 0 when the socket would block; -1 on error (error set); for
    // Receive, a closed connection is -1 with error 0.
    long Send(const char* bytes, std::size_t length, std::uint32_t& error);
    long Receive(char* bytes, std::size_t length, std::uint32_t& error);
    void Wake();  // of a waker
    void Drain(); // of a waker

    std::uintptr_t Native() const { return handle_; }

private:
    std::uintptr_t handle_ = ~std::uintptr_t{0};
};

struct Readiness {
    bool Readable = false, Writable = false, Failed = false, Woken = false;
};

// Waits until the socket can be read or written (as asked) or the waker is
// woken; timeoutMs < 0 waits without a limit.
Readiness Poll(const Socket& socket, bool read, bool write, const Socket& waker, int timeoutMs);

} // namespace lintrel::serial::net
