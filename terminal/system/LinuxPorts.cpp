// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminal/ports/PortList.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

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

bool IsPseudoTerminal(const std::string& name) {
    // Named as the device layer opens it; a link is the user's own name, kept as a name.
    const std::string path = name.find('/') == std::string::npos ? "/dev/" + name : name;
    struct stat node {};
    if (::lstat(path.c_str(), &node) != 0 || !S_ISCHR(node.st_mode)) {
        return false;
    }
    // Unix98 pty slaves: majors 136 to 143.
    const unsigned int type = ::major(node.st_rdev);
    return type >= 136 && type <= 143;
}

} // namespace lintrel::terminal
