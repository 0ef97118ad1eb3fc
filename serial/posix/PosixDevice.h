// SPDX-License-Identifier: GPL-3.0-or-later
// The POSIX termios backend of the device layer.
#pragma once

#include "../CommDevice.h"

#include <string>

namespace lintrel::serial::posix {

// A port name without a slash names a device in /dev; a path is used as it is.
std::string DevicePath(const std::string& name);

// errno as a device-layer error code.
std::uint32_t ErrorFromErrno(int error);

class PosixDeviceLayer final : public DeviceLayer {
public:
    std::unique_ptr<CommDevice> OpenDevice(const std::string& name) override;
};

} // namespace lintrel::serial::posix
