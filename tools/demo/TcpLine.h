// SPDX-License-Identifier: GPL-3.0-or-later
// The demo device on a TCP port of 127.0.0.1, for a terminal's tcp:// port:
// one connection at a time, the next taken once the terminal has gone, as a
// device stays plugged in while its port is closed and opened again.
#pragma once

#include "Device.h"
#include "Socket.h"

#include <cstdint>
#include <memory>
#include <string>

namespace lintrel::demo {

class TcpLine final : public Line {
public:
    // Listening; nullptr, with why, when the port cannot be had.
    static std::unique_ptr<TcpLine> Listen(std::uint16_t port, std::string& error);
    explicit TcpLine(net::Socket listener);

    std::uint16_t Port() const { return port_; }
    std::string Receive(int timeoutMs) override;
    // Without a terminal, what the device sends is lost, as on an unplugged line.
    void Send(std::string_view bytes) override;

private:
    void Drop();

    net::Socket listener_;
    net::Socket terminal_;
    std::uint16_t port_;
};

} // namespace lintrel::demo
