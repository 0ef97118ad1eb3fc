// SPDX-License-Identifier: GPL-3.0-or-later
#include "Device.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace lintrel::demo {

namespace {

template <std::size_t N> std::string Bytes(const char (&literal)[N]) {
    return std::string(literal, N - 1);
}

// A stop asked for from another thread (a closed console on Windows) is seen this soon.
constexpr long long kLongestWaitMs = 200;

} // namespace

std::string Sample(unsigned n) {
    switch (n % 5) {
    case 0:
        return "Hello from the Lintrel demo device, line " + std::to_string(n) + "\r\n";
    case 1:
        return "Temperature: 23." + std::to_string(n % 10) +
               " \xB0"
               "C\tHumidity: 41 %\r\n";
    case 2:
        return Bytes("\x02STATUS\x01\x1B[0m \x80\xFF ok\x03\r\n");
    case 3:
        return Bytes("binary: \x00\x10\x7F\x81\xA0\xFE done\n");
    default:
        return "READY> ";
    }
}

std::string Readings(unsigned n) {
    const double t = n * 0.02;
    char line[160];
    std::snprintf(line, sizeof line, "temp:%.2f hum:%.1f level:%d\r\n",
                  22 + 3 * std::sin(t) + 0.2 * std::sin(7.3 * t), 45 + 10 * std::cos(0.7 * t),
                  static_cast<int>(30 + 25 * std::sin(2.1 * t) * std::sin(0.13 * t)));
    return line;
}

void Run(Line& line, const Timing& timing, const std::function<bool()>& keepGoing) {
    using Clock = std::chrono::steady_clock;
    const std::chrono::milliseconds interval(timing.IntervalMs);
    const std::chrono::milliseconds sensor(timing.SensorMs);
    unsigned sample = 0;
    unsigned reading = 0;
    auto nextSample = Clock::now() + interval;
    auto nextReading = Clock::now() + sensor;
    while (keepGoing()) {
        const auto due = timing.SensorMs > 0 ? std::min(nextSample, nextReading) : nextSample;
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count();
        const std::string received =
            line.Receive(static_cast<int>(std::clamp<long long>(wait, 0, kLongestWaitMs)));
        if (!received.empty()) {
            line.Send(received); // the echo
            continue;
        }
        const auto now = Clock::now();
        if (now >= nextSample) {
            line.Send(Sample(sample++));
            nextSample = now + interval;
        }
        if (timing.SensorMs > 0 && now >= nextReading) {
            line.Send(Readings(reading++));
            nextReading += sensor;
            if (nextReading < now) {
                nextReading = now; // fell behind: no burst to catch up
            }
        }
    }
}

} // namespace lintrel::demo
