// SPDX-License-Identifier: GPL-3.0-or-later
// What the benchmarks share: a pty to push data through, CPU clocks, and the
// yardstick: figures gathered over interleaved rounds, told as a median and
// its spread, so that a machine that is busy for a moment moves a figure's
// spread rather than the figure.
#pragma once

#include "tests/support/Pty.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace lintrel::bench {

using test::Pty;

inline double CpuSeconds(clockid_t clock) {
    timespec ts{};
    ::clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The process's resident memory now, in MiB.
inline double RssMegabytes() {
    std::ifstream statm("/proc/self/statm");
    double size = 0;
    double resident = 0; // in pages
    statm >> size >> resident;
    return resident * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// A feeder's side of the pty: writes block rather than spin when the pty is full.
inline void BlockingWrites(int master) {
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) & ~O_NONBLOCK);
}

inline void WriteAll(int fd, const void* bytes, std::size_t count) {
    const auto* p = static_cast<const char*>(bytes);
    for (std::size_t done = 0; done < count;) {
        const ssize_t w = ::write(fd, p + done, count - done);
        if (w > 0) {
            done += static_cast<std::size_t>(w);
        }
    }
}

// A paced feeder waits until `sent` units are due at `rate` a second from `start`.
inline void PaceUntil(std::chrono::steady_clock::time_point start, std::uint64_t sent, double rate) {
    std::this_thread::sleep_until(start +
                                  std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                      std::chrono::duration<double>(static_cast<double>(sent) / rate)));
}

// How many rounds the yardstick runs: LINTREL_BENCH_ROUNDS, 5 when unset.
inline int Rounds() {
    const char* text = std::getenv("LINTREL_BENCH_ROUNDS");
    const int rounds = text ? std::atoi(text) : 5;
    return std::max(rounds, 1);
}

// One figure over the rounds.
class Figure {
public:
    void Add(double value) { values_.push_back(value); }
    bool Empty() const { return values_.empty(); }
    double Median() const {
        if (values_.empty()) {
            return 0;
        }
        std::vector<double> sorted = values_;
        std::sort(sorted.begin(), sorted.end());
        const std::size_t n = sorted.size();
        return n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    }
    double Min() const { return values_.empty() ? 0 : *std::min_element(values_.begin(), values_.end()); }
    double Max() const { return values_.empty() ? 0 : *std::max_element(values_.begin(), values_.end()); }
    // Wider than 20 % of the median: the machine was not quiet enough to trust the median.
    bool Wide() const { return Median() != 0 && (Max() - Min()) / Median() > 0.2; }
    // "spread 0.91-0.99 over 5 rounds", with a warning when wide; `scale` turns shares into percents.
    std::string Spread(double scale = 1, const char* format = "%.2f") const {
        char low[32];
        char high[32];
        std::snprintf(low, sizeof low, format, Min() * scale);
        std::snprintf(high, sizeof high, format, Max() * scale);
        std::string text = "spread " + std::string(low) + "-" + high + " over " +
                           std::to_string(values_.size()) + (values_.size() == 1 ? " round" : " rounds");
        if (Wide()) {
            text += "  WARNING: spread over 20 % of the median, the machine was busy";
        }
        return text;
    }

private:
    std::vector<double> values_;
};

// A feeder that kept a core busy nine tenths of the time set the pace, not the reader.
inline const char* FeederNote(const Figure& feederShare) {
    return feederShare.Median() >= 0.9 ? "  (feeder-bound: the feeder, not the reader, set the pace)" : "";
}

} // namespace lintrel::bench
