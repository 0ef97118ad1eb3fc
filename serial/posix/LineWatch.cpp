// SPDX-License-Identifier: GPL-3.0-or-later
#include "LineWatch.h"

#include "../DeviceTypes.h"

#include <sys/ioctl.h>

namespace lintrel::serial::posix {

// Turns successive readings into pending event and error bits. Add compares each reading with the
// stored one and ORs the differences into events_ and errors_, where they stay until TakeEvents or
// TakeErrors collects them. After Restart the first reading has nothing to be compared with and
// reports no change.
void LineWatch::Restart() {
    lines_.reset();
    counts_.reset();
    events_ = 0;
    errors_ = 0;
}

void LineWatch::Add(const LineReading& reading) {
    if (reading.Lines) {
        if (lines_) {
            const int changed = *reading.Lines ^ *lines_;
            events_ |= (changed & TIOCM_CD) ? kEvRlsd : 0;
            events_ |= (changed & TIOCM_RI) ? kEvRing : 0;
        }
        // A reading without lines skips this, so the older baseline stays.
        lines_ = reading.Lines;
    }
    if (reading.Counts) {
        if (counts_) {
            const LineCounts& now = *reading.Counts;
            const LineCounts& was = *counts_;
            std::uint32_t flags = 0;
            // Tested for difference, not growth, so a counter that wraps to 0 still counts.
            flags |= now.Frame != was.Frame ? kCeFrame : 0;
            flags |= now.Parity != was.Parity ? kCeRxParity : 0;
            flags |= now.Overrun != was.Overrun ? kCeOverrun : 0;
            flags |= now.BufferOverrun != was.BufferOverrun ? kCeRxOver : 0;
            flags |= now.Break != was.Break ? kCeBreak : 0;
            if (flags != 0) {
                errors_ |= flags;
                events_ |= kEvErr;
            }
            // A pulse too short for two readings to see still moves the counter.
            events_ |= now.Carrier != was.Carrier ? kEvRlsd : 0;
            events_ |= now.Ring != was.Ring ? kEvRing : 0;
        }
        counts_ = reading.Counts;
    }
}

std::uint32_t LineWatch::TakeEvents(std::uint32_t mask) {
    // With kEvErr and kEvRing pending, a mask of kEvRing takes that one and leaves kEvErr.
    const std::uint32_t taken = events_ & mask;
    events_ &= ~taken;
    return taken;
}

std::uint32_t LineWatch::TakeErrors() {
    const std::uint32_t taken = errors_;
    errors_ = 0;
    return taken;
}

} // namespace lintrel::serial::posix
