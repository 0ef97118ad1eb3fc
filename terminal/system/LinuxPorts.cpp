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

namespace {
// Named as the device layer opens it.
std::string DevicePath(const std::string& name) {
    return name.find('/') == std::string::npos ? "/dev/" + name : name;
}

bool IsPtyNode(const struct stat& node) {
    // Unix98 pty slaves: majors 136 to 143.
    const unsigned int type = ::major(node.st_rdev);
    return S_ISCHR(node.st_mode) && type >= 136 && type <= 143;
}
} // namespace

std::string SystemPortKey(const std::string& name) {
    std::error_code failed;
    const std::filesystem::path real = std::filesystem::weakly_canonical(DevicePath(name), failed);
    return failed ? DevicePath(name) : real.string();
}

bool IsPseudoTerminal(const std::string& name) {
    // A link is the user's own name, kept as a name.
    struct stat node {};
    return ::lstat(DevicePath(name).c_str(), &node) == 0 && IsPtyNode(node);
}

std::string PtyLinkIdentity(const std::string& name) {
    const std::string path = DevicePath(name);
    struct stat link {};
    struct stat node {};
    if (::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode) || ::stat(path.c_str(), &node) != 0 ||
        !IsPtyNode(node)) {
        return {};
    }
    // A link made anew has another inode or change time, even where it points to the same number.
    return std::to_string(link.st_ino) + ":" + std::to_string(link.st_ctim.tv_sec) + "." +
           std::to_string(link.st_ctim.tv_nsec);
}

} // namespace lintrel::terminal
