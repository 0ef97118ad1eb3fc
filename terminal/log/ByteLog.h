// SPDX-License-Identifier: GPL-3.0-or-later
// Bytes that only grow at the end, read by slices: what Auto Save follows.
#pragma once

#include <cstdint>
#include <string>

namespace lintrel::terminal {

class ByteLog {
public:
    virtual ~ByteLog() = default;
    virtual std::uint64_t Size() const = 0;
    virtual std::string Slice(std::uint64_t pos, std::uint64_t length) const = 0;
};

} // namespace lintrel::terminal
