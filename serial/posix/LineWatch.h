// SPDX-License-Identifier: GPL-3.0-or-later
// Line events from readings of the modem lines and the error counters: the
// kernel has no cancellable wait for them, so readings are compared. Pure:
// the device takes the readings, this keeps what they add up to.
#pragma once

#include <cstdint>
#include <optional>

namespace lintrel::serial::posix {

struct LineCounts {
    std::uint32_t Frame = 0, Parity = 0, Overrun = 0, BufferOverrun = 0, Break = 0;
    std::uint32_t Carrier = 0, Ring = 0; // changes of the lines, counted by the driver

    bool operator==(const LineCounts&) const = default;
};

struct LineReading {
    std::optional<int> Lines;         // TIOCM_* bits, where the device has modem lines
    std::optional<LineCounts> Counts; // where the driver counts
};

class LineWatch {
public:
    // The next reading is the baseline that later ones are compared with;
    // whatever was seen and not taken is forgotten.
    void Restart();
    // Compares a reading with the last one: line events and error flags are
    // kept until taken, so a change seen by any reading is never lost.
    void Add(const LineReading& reading);

    // The events seen within `mask`, which are then no longer pending.
    std::uint32_t TakeEvents(std::uint32_t mask);
    // The error flags seen, which are then cleared.
    std::uint32_t TakeErrors();

private:
    std::optional<int> lines_;
    std::optional<LineCounts> counts_;
    std::uint32_t events_ = 0;
    std::uint32_t errors_ = 0;
};

} // namespace lintrel::serial::posix
