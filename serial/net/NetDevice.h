// SPDX-License-Identifier: GPL-3.0-or-later
// Serial ports on other machines, behind the same device interface:
// "rfc2217://HOST:PORT" speaks Telnet with the Com Port Control Option
// (RFC 2217), "tcp://HOST:PORT" passes raw bytes. Hosts may be names, IPv4
// addresses or IPv6 addresses in brackets.
#pragma once

#include "../CommDevice.h"
#include "Socket.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lintrel::serial::net {

enum class Protocol { Rfc2217, RawTcp };

struct Endpoint {
    Protocol Kind = Protocol::RawTcp;
    std::string Host;
    std::uint16_t Port = 0;
};

// Whether a port name is a network one at all ("rfc2217://", "tcp://").
bool IsNetworkName(const std::string& name);
// The endpoint a network name stands for; none when it is malformed.
std::optional<Endpoint> ParseEndpoint(const std::string& name);

// Looks a host up: its addresses, in the order to try them, or none with the error.
using Resolver =
    std::function<std::vector<Address>(const std::string& host, std::uint16_t port, std::uint32_t& error)>;

class NetDeviceLayer final : public DeviceLayer {
public:
    // A connection that is not up by then is given up. Without a resolver,
    // the system's (on a thread of its own, which closing never waits for).
    explicit NetDeviceLayer(std::chrono::milliseconds connectTimeout = std::chrono::seconds(5),
                            Resolver resolver = nullptr)
        : connectTimeout_(connectTimeout), resolver_(std::move(resolver)) {}
    // Opens at once; the connection is made in the background (Link says how it goes).
    std::unique_ptr<CommDevice> OpenDevice(const std::string& name) override;

private:
    std::chrono::milliseconds connectTimeout_;
    Resolver resolver_;
};

} // namespace lintrel::serial::net
