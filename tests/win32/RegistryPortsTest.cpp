// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminal/ports/PortList.h"

#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>

namespace lintrel::test {
namespace {

using namespace terminal;

// Checks that the system's port list is in natural order and has no empty names, whatever ports
// the machine has. An empty list passes too, unless the peer variable is set, which makes COM5 a
// must.
TEST(RegistryPorts, TheSystemsPortsInNaturalOrder) {
    const std::vector<PortInfo> ports = SystemPortSource()->Ports();
    EXPECT_TRUE(std::is_sorted(ports.begin(), ports.end(), [](const PortInfo& a, const PortInfo& b) {
        return NaturalLess(a.Name, b.Name);
    }));
    if (std::getenv("LINTREL_PEER_PORT_FILE")) { // under Wine, with COM5 mapped onto a pty
        EXPECT_TRUE(
            std::any_of(ports.begin(), ports.end(), [](const PortInfo& p) { return p.Name == "COM5"; }));
    }
    for (const PortInfo& port : ports) {
        EXPECT_FALSE(port.Name.empty());
    }
}

} // namespace
} // namespace lintrel::test
