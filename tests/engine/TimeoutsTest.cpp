// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/Timeouts.h"

#include <gtest/gtest.h>

namespace lintrel::test {
namespace {

using namespace serial;
using namespace std::chrono_literals;
// Checks the time-out rules on plain values, with no port, thread or waiting. Each read case turns
// a time-out record and a 2048-byte buffer into a ReadRule, describes a read in progress as a
// ReadProgress, and asks ReadFinished about one chosen instant. The write test asks WriteLimit
// directly for the longest time a block may take.
constexpr std::uint32_t kMax = CommTimeouts::kMaxDword;

TEST(ReadTimeouts, FinishAsTheRecordSays) {
    const auto t0 = Clock::time_point{} + 1h;
    struct Case {
        const char* name;
        CommTimeouts timeouts;
        std::uint32_t got;
        // Both count back from the instant asked about. A case with no byte yet gives the same
        // figure twice, which puts the last-byte time at t0, the start of the read.
        std::chrono::milliseconds sinceStart, sinceLastByte;
        bool finished;
    };
    // In the total cases the limit is 100 ms + 1 ms × 2048 bytes = 2148 ms, so 2147 ms is still
    // too early. It counts the buffer's size, not the bytes got.
    const Case cases[] = {
        {"interval: nothing yet, never", {20, 0, 0, 0, 0, 0}, 0, 10s, 10s, false},
        {"interval: quiet for less", {20, 0, 0, 0, 0, 0}, 5, 100ms, 19ms, false},
        {"interval: quiet long enough", {20, 0, 0, 0, 0, 0}, 5, 100ms, 20ms, true},
        {"interval: buffer full", {20, 0, 0, 0, 0, 0}, 2048, 0ms, 0ms, true},
        {"no time-outs: only a full buffer", {0, 0, 0, 0, 0, 0}, 2047, 1h, 1h, false},
        {"at once, empty", {kMax, 0, 0, 0, 0, 0}, 0, 0ms, 0ms, true},
        {"first byte: none yet", {kMax, kMax, 500, 0, 0, 0}, 0, 499ms, 499ms, false},
        {"first byte: one came", {kMax, kMax, 500, 0, 0, 0}, 1, 1ms, 0ms, true},
        {"first byte: time ran out", {kMax, kMax, 500, 0, 0, 0}, 0, 500ms, 500ms, true},
        {"total: constant plus per byte", {0, 1, 100, 0, 0, 0}, 0, 2147ms, 2147ms, false},
        {"total: ran out", {0, 1, 100, 0, 0, 0}, 0, 2148ms, 2148ms, true},
        {"interval before total", {20, 0, 1000, 0, 0, 0}, 3, 50ms, 20ms, true},
        {"latency: a steady stream not yet", {20, 0, 0, 0, 0, 50}, 4, 49ms, 10ms, false},
        {"latency: a steady stream is shown", {20, 0, 0, 0, 0, 50}, 5, 50ms, 10ms, true},
        {"latency: nothing yet, never", {20, 0, 0, 0, 0, 50}, 0, 10s, 10s, false},
        {"latency: a quiet line as before", {20, 0, 0, 0, 0, 50}, 1, 25ms, 20ms, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ReadRule rule = ReadRule::For(c.timeouts, 2048);
        // Bytes came from the start of the read on.
        const ReadProgress progress{t0, t0 + c.sinceStart - c.sinceLastByte, c.got, 2048, t0};
        EXPECT_EQ(ReadFinished(rule, progress, t0 + c.sinceStart), c.finished);
    }
}

TEST(WriteTimeouts, LimitIsConstantPlusPerByte) {
    // With no write time-outs the result tests false, which means no limit at all.
    EXPECT_FALSE(WriteLimit({0, 0, 0, 0, 0, 0}, 100));
    // 2 ms × 100 bytes + 50 ms = 250 ms.
    EXPECT_EQ(WriteLimit({0, 0, 0, 2, 50, 0}, 100), 250ms);
}

} // namespace
} // namespace lintrel::test
