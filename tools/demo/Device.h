// SPDX-License-Identifier: GPL-3.0-or-later
// The demo device's behaviour, the same on every line it is served on: it
// echoes what it receives, sends a sample line every interval and, if asked,
// a line of sensor readings to plot.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace lintrel::demo {

// The device's end of the line: a pty or a TCP connection.
class Line {
public:
    virtual ~Line() = default;
    // What the terminal sent, waiting at most timeoutMs for it; empty when nothing came.
    virtual std::string Receive(int timeoutMs) = 0;
    // All of `bytes`, unless the device is asked to stop or the terminal goes on the way.
    virtual void Send(std::string_view bytes) = 0;
};

struct Timing {
    int IntervalMs = 1000; // a sample line
    int SensorMs = 0;      // a line of readings; 0: none
};

// The n-th sample line: text, a line with a degree sign and a tab, control
// and high bytes, a NUL, and a prompt without a line end.
std::string Sample(unsigned n);
// The n-th line of readings, three values that drift.
std::string Readings(unsigned n);

// Serves `line` while keepGoing() holds, looking at least every 200 ms.
void Run(Line& line, const Timing& timing, const std::function<bool()>& keepGoing);

} // namespace lintrel::demo
