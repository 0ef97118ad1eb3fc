// SPDX-License-Identifier: GPL-3.0-or-later
#include "Timeouts.h"

#include <algorithm>

namespace lintrel::serial {

namespace {
// Turns a time-outs record into the rules for one read, then answers from those rules and the
// read's progress whether it has finished and when to look again. Writes have only a total limit,
// worked out by the same formula as for reads.
constexpr std::uint32_t kMax = CommTimeouts::kMaxDword;

std::optional<std::chrono::milliseconds> TotalOf(std::uint32_t multiplier, std::uint32_t constant,
                                                 std::uint32_t length) {
    if (multiplier == 0 && constant == 0) {
        return std::nullopt;
    }
    // Widened to 64 bits so the product cannot wrap, then capped: multiplier 2, length 100 and
    // constant 50 give 250 ms.
    const std::uint64_t ms = std::uint64_t{multiplier} * length + constant;
    return std::chrono::milliseconds(std::min<std::uint64_t>(ms, kMax));
}
} // namespace

ReadRule ReadRule::For(const CommTimeouts& t, std::uint32_t length) {
    ReadRule rule;
    if (t.ReadIntervalTimeout == kMax) {
        if (t.ReadTotalTimeoutMultiplier == 0 && t.ReadTotalTimeoutConstant == 0) {
            rule.ReturnAtOnce = true;
            return rule;
        }
        // Waits up to the constant for a first byte, then finishes with whatever has come; the
        // latency limit is not needed here.
        if (t.ReadTotalTimeoutMultiplier == kMax && t.ReadTotalTimeoutConstant != 0 &&
            t.ReadTotalTimeoutConstant != kMax) {
            rule.ReturnOnFirstByte = true;
            rule.Total = std::chrono::milliseconds(t.ReadTotalTimeoutConstant);
            return rule;
        }
    } else if (t.ReadIntervalTimeout != 0) {
        rule.Interval = std::chrono::milliseconds(t.ReadIntervalTimeout);
    }
    if (t.ReadLatencyLimit != 0) {
        rule.Latency = std::chrono::milliseconds(t.ReadLatencyLimit);
    }
    // A maximal multiplier that missed the case above sets no total, rather than a huge one.
    if (t.ReadTotalTimeoutMultiplier != kMax) {
        rule.Total = TotalOf(t.ReadTotalTimeoutMultiplier, t.ReadTotalTimeoutConstant, length);
    }
    return rule;
}

bool ReadFinished(const ReadRule& rule, const ReadProgress& p, Clock::time_point now) {
    // A read of length zero is finished at once, since Got already equals Length.
    if (p.Got >= p.Length || rule.ReturnAtOnce) {
        return true;
    }
    if (p.Got > 0 && rule.ReturnOnFirstByte) {
        return true;
    }
    const auto deadline = ReadDeadline(rule, p);
    return deadline && now >= *deadline;
}

std::optional<Clock::time_point> ReadDeadline(const ReadRule& rule, const ReadProgress& p) {
    std::optional<Clock::time_point> deadline;
    if (rule.Total) {
        deadline = p.Started + *rule.Total;
    }
    const auto earlier = [&deadline](Clock::time_point t) {
        deadline = deadline ? std::min(*deadline, t) : t;
    };
    // Interval and latency count only once a byte is in hand. With total 1000, interval 20 and
    // latency 50, a read started at 0 with bytes at 100 and 140 ends at 150, before 160 and 1000.
    if (rule.Interval && p.Got > 0) {
        earlier(p.LastByte + *rule.Interval);
    }
    if (rule.Latency && p.Got > 0) {
        earlier(p.FirstByte + *rule.Latency);
    }
    return deadline;
}

std::optional<std::chrono::milliseconds> WriteLimit(const CommTimeouts& t, std::uint32_t length) {
    return TotalOf(t.WriteTotalTimeoutMultiplier, t.WriteTotalTimeoutConstant, length);
}

} // namespace lintrel::serial
