// SPDX-License-Identifier: GPL-3.0-or-later
// What the status line says when a port does not open: which port, and why,
// the why first where it is new, since a narrow status line shows the start.
#pragma once

#include "serial/Comm.h"
#include "terminal/text/Reason.h"

#include <cstdint>
#include <string>

namespace lintrel::terminal {

// `failure` is the engine's message, `error` the device layer's code, `accessHint`
// what the system can say about a refused permission (empty when nothing).
std::string OpenProblem(const std::string& portName, const std::string& failure, std::uint32_t error,
                        const std::string& accessHint);

// An opening that failed: the engine's words, and the status line's why.
class OpenFailed : public serial::ECommsError, public Reasoned {
public:
    OpenFailed(const std::string& failure, std::string reason)
        : serial::ECommsError(failure), Reasoned(std::move(reason)) {}
};

} // namespace lintrel::terminal
