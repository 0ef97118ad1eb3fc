// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminal/ports/PortList.h"

namespace lintrel::terminal {

namespace {
class SysfsPorts final : public PortSource {
public:
    std::vector<PortInfo> Ports() override { return ScanSysfs("/sys"); }
};
} // namespace

std::shared_ptr<PortSource> SystemPortSource() {
    return std::make_shared<SysfsPorts>();
}

} // namespace lintrel::terminal
