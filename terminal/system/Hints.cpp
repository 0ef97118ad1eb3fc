// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminal/system/LogFileSystem.h"

namespace lintrel::terminal {

// Builds the message for a refused device path; the advice to join a group is added only for a
// known group other than root.
std::string PermissionHint(const std::string& path, const std::string& group) {
    std::string hint = "No permission to use " + path + ".";
    if (!group.empty() && group != "root") {
        hint += " Join its group: sudo usermod -aG " + group + " $USER, then log in again.";
    }
    return hint;
}

} // namespace lintrel::terminal
