// SPDX-License-Identifier: GPL-3.0-or-later
// A failure that keeps the words the program has always shown for it, and
// says why in a second line of its own.
#pragma once

#include <exception>
#include <string>

namespace lintrel::terminal {

class Reasoned {
public:
    explicit Reasoned(std::string reason) : reason_(std::move(reason)) {}
    virtual ~Reasoned() = default;
    const std::string& Reason() const { return reason_; }

private:
    std::string reason_;
};

// The reason `failure` gives, or an empty text.
inline std::string ReasonOf(const std::exception& failure) {
    const auto* reasoned = dynamic_cast<const Reasoned*>(&failure);
    return reasoned ? reasoned->Reason() : std::string();
}

} // namespace lintrel::terminal
