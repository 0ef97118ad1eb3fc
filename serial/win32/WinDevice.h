// SPDX-License-Identifier: GPL-3.0-or-later
// The native Windows backend of the device layer: the Win32 serial calls on a
// handle opened for overlapped I/O.
#pragma once

#include "../CommDevice.h"

#include <string>

namespace lintrel::serial::win32 {

// "\\.\" and the port name: COM1, COM12, or any name the device namespace knows.
std::string DevicePath(const std::string& name);

class WinDeviceLayer final : public DeviceLayer {
public:
    std::unique_ptr<CommDevice> OpenDevice(const std::string& name) override;
};

} // namespace lintrel::serial::win32
