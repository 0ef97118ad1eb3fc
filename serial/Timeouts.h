// SPDX-License-Identifier: GPL-3.0-or-later
// When a pending read or write finishes, under a time-outs record.
#pragma once

#include "DeviceTypes.h"

#include <chrono>
#include <cstdint>
#include <optional>

namespace lintrel::serial {

using Clock = std::chrono::steady_clock;

// The rules for one read of `length` bytes.
struct ReadRule {
    bool ReturnAtOnce = false;                         // finish at once with what is there, even nothing
    bool ReturnOnFirstByte = false;                    // finish as soon as anything is there
    std::optional<std::chrono::milliseconds> Total;    // from the start of the read
    std::optional<std::chrono::milliseconds> Interval; // of quiet after a byte
    std::optional<std::chrono::milliseconds> Latency;  // after the first byte

    static ReadRule For(const CommTimeouts& timeouts, std::uint32_t length);
};

// The progress of one pending read.
struct ReadProgress {
    Clock::time_point Started;
    Clock::time_point LastByte;
    std::uint32_t Got = 0;
    std::uint32_t Length = 0;
    Clock::time_point FirstByte;

    // At the start of a read of `length` bytes.
    static ReadProgress Start(Clock::time_point now, std::uint32_t length) {
        return {now, now, 0, length, now};
    }
    // Bytes came in.
    void Took(std::uint32_t count, Clock::time_point now) {
        if (Got == 0) {
            FirstByte = now;
        }
        Got += count;
        LastByte = now;
    }
};

// Whether the read is finished at `now`.
bool ReadFinished(const ReadRule& rule, const ReadProgress& progress, Clock::time_point now);
// The next moment at which the read may finish without more bytes; none: only bytes finish it.
std::optional<Clock::time_point> ReadDeadline(const ReadRule& rule, const ReadProgress& progress);

// The total time-out of a write of `length` bytes; none: no limit.
std::optional<std::chrono::milliseconds> WriteLimit(const CommTimeouts& timeouts, std::uint32_t length);

} // namespace lintrel::serial
