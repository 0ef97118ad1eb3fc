// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminal/session/OpenProblem.h"

#include "serial/DeviceTypes.h"

namespace lintrel::terminal {

// Picks the status text in two stages: first by the engine's message, then, only for "Error
// opening serial port", by the system error code. A message it does not know is shown as it came,
// after the port's name, and an unknown code is shown as a number. A non-empty accessHint replaces
// the whole access-denied sentence.
std::string OpenProblem(const std::string& name, const std::string& failure, std::uint32_t error,
                        const std::string& accessHint) {
    using namespace serial;
    // Compared character for character, trailing space included; a reworded engine message would
    // fall through to the general form.
    if (failure == "File handle is not a comm handle ") {
        return "Not a serial port: " + name + ".";
    }
    if (failure == "Cannot set line settings") {
        return "Line settings refused: " + name + "'s driver does not take them.";
    }
    if (failure != "Error opening serial port") {
        return name + ": " + failure + ".";
    }
    switch (error) {
    case kErrorFileNotFound:
    case kErrorInvalidName:
        return "Not found: " + name + " is no port on this machine.";
    case kErrorAccessDenied:
        return accessHint.empty() ? name + " refused access." : accessHint;
    case kErrorSharingViolation:
        return name + " is in use by another program.";
    case kErrorDeviceNotConnected:
        return "No answer: " + name + " is there but its device does not respond (unplugged?).";
    default:
        return "Cannot open " + name + " (system error " + std::to_string(error) + ").";
    }
}

} // namespace lintrel::terminal
