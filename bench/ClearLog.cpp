// SPDX-License-Identifier: GPL-3.0-or-later
// What Clear Log gives back, without a window: the receive log's data (its
// store, spans, raw capture and line times) grown by coloured UTF-8 text
// with ANSI colours and UTF-8 on and a time on every line, then cleared as
// Clear Log clears it. Prints the resident memory
// before the log grew, grown, after the clears, and after the freed memory
// went back to the OS, with the ratio of the last to the first.
//
//   bench_clear [megabytes]   (default 1000)

#include "bench/BenchSupport.h"
#include "bench/MixedText.h"
#include "terminal/log/ReceiveLog.h"
#include "terminal/system/Memory.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace lintrel;

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

} // namespace

int main(int argc, char** argv) {
    const std::uint64_t megabytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000;
    const std::uint64_t total = megabytes * 1000 * 1000;
    const std::string block = bench::MixedText(1024 * 1024);
    // An odd chunk, so that chunks cut sequences and characters.
    constexpr std::size_t kChunk = 4093;

    terminal::ReceiveLog log;
    log.SetOptions({true, true, false});
    while (!log.RestyleStep(1)) {
    }
    terminal::ReleaseFreedMemory();
    const double before = bench::RssMegabytes();
    const auto grow0 = Clock::now();
    std::uint32_t ms = 0;
    for (std::uint64_t n = 0; n < total;) {
        for (std::size_t at = 0; at < block.size() && n < total; at += kChunk) {
            const std::string_view chunk = std::string_view(block).substr(at, kChunk);
            log.Add(chunk, {}, {}, ms++ % 86400000, true);
            n += chunk.size();
        }
    }
    const double growMs = MsSince(grow0);
    const double grown = bench::RssMegabytes();
    const std::uint64_t logBytes = log.Store().Size();
    const std::size_t spans = log.Spans().Size();
    const std::uint64_t own = log.Raw().OwnBytes();

    const auto clear0 = Clock::now();
    log.Clear();
    const double clearMs = MsSince(clear0);
    const double cleared = bench::RssMegabytes();
    const auto release0 = Clock::now();
    terminal::ReleaseFreedMemory();
    const double releaseMs = MsSince(release0);
    const double released = bench::RssMegabytes();

    std::printf("receive log of %.0f MB of coloured UTF-8 text (ANSI and UTF-8 on, a time on every line), "
                "no window: %zu spans, %.0f MB of raw bytes held apart, grown in %.1f s\n",
                static_cast<double>(logBytes) / 1e6, spans, static_cast<double>(own) / 1e6, growMs / 1000);
    std::printf("RSS before %.1f MB, grown %.1f MB (%.2f B per B of log), after Clear %.1f MB (%.1f ms), "
                "after ReleaseFreedMemory %.1f MB (%.1f ms)\n",
                before, grown, (grown - before) * 1024 * 1024 / static_cast<double>(logBytes), cleared,
                clearMs, released, releaseMs);
    std::printf("after / before: %.2f   (aim: at most 1.10)\n", released / before);
    return 0;
}
