// SPDX-License-Identifier: GPL-3.0-or-later
// The longest time the event loop did not answer: a 1 ms timer, and the
// widest gap between its ticks.
#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <functional>

namespace lintrel::bench {

class StallProbe {
public:
    // `onTick`: also called at each tick, with the time since the probe was made.
    explicit StallProbe(std::function<void(qint64 ns)> onTick = {}) : onTick_(std::move(onTick)) {
        clock_.start();
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 now = clock_.nsecsElapsed();
            if (last_ != 0) {
                longest_ = std::max(longest_, now - last_);
            }
            last_ = now;
            if (onTick_) {
                onTick_(now);
            }
        });
    }
    void Start() { timer_.start(1); }
    void Stop() { timer_.stop(); }
    double LongestMs() const { return static_cast<double>(longest_) / 1e6; }
    double Seconds() const { return static_cast<double>(clock_.nsecsElapsed()) / 1e9; }

private:
    std::function<void(qint64)> onTick_;
    QElapsedTimer clock_;
    QTimer timer_;
    qint64 last_ = 0;
    qint64 longest_ = 0;
};

} // namespace lintrel::bench
