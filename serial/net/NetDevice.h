// Serial ports on other machines, behind the same device interface:
// "rfc2217://HOST:PORT" speaks Telnet with the Com Port Control Option
// (RFC 2217), "tcp://HOST:PORT" passes raw bytes. Hosts may be names, IPv4
// addresses or IPv6 addresses in brackets.
#pragma once

#include "../CommDevice.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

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

class NetDeviceLayer final : public DeviceLayer {
public:
    // A connection that is not up by then is given up.
    explicit NetDeviceLayer(std::chrono::milliseconds connectTimeout = std::chrono::seconds(5))
        : connectTimeout_(connectTimeout) {}
    // Opens at once; the connection is made in the background (Link says how it goes).
    std::unique_ptr<CommDevice> OpenDevice(const std::string& name) override;

private:
    std::chrono::milliseconds connectTimeout_;
};

} // namespace lintrel::serial::net
