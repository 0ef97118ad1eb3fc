// SPDX-License-Identifier: GPL-3.0-or-later
#include "OpenProblem.h"

#include "serial/DeviceTypes.h"

namespace lintrel::terminal {

// Matches failure by its exact text, so a message worded differently ends in the generic sentence;
// error is read only when the open itself failed.
std::string OpenProblem(const std::string& name, const std::string& failure, std::uint32_t error,
                        const std::string& accessHint) {
    using namespace serial;
    // The trailing space is part of the comparison: without it this case would not match.
    if (failure == "File handle is not a comm handle ") {
        return name + " is not a serial port.";
    }
    if (failure == "Cannot set line settings") {
        return name + " does not take these line settings (the driver refused them).";
    }
    if (failure != "Error opening serial port") {
        return name + ": " + failure + ".";
    }
    switch (error) {
    case kErrorFileNotFound:
    case kErrorInvalidName:
        return name + " was not found: no such port on this machine.";
    case kErrorAccessDenied:
        // A hint that isn't empty replaces the whole sentence, so the port's name appears only if
        // the hint carries it.
        return accessHint.empty() ? name + " refused access." : accessHint;
    case kErrorSharingViolation:
        return name + " is in use by another program.";
    case kErrorDeviceNotConnected:
        return name + " is there but its device does not answer (unplugged?).";
    default:
        return name + " could not be opened (system error " + std::to_string(error) + ").";
    }
}

} // namespace lintrel::terminal
