// SPDX-License-Identifier: GPL-3.0-or-later
// Runs the Qt event loop while a bench streams into a window.
#pragma once

#include <QCoreApplication>
#include <chrono>
#include <functional>

namespace lintrel::bench {

// Turns the event loop until `done()` or the limit passes; the seconds it took.
inline double ProcessUntil(const std::function<bool()>& done, double limitSeconds) {
    using Seconds = std::chrono::duration<double>;
    const auto t0 = std::chrono::steady_clock::now();
    while (!done() && Seconds(std::chrono::steady_clock::now() - t0).count() <= limitSeconds) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return Seconds(std::chrono::steady_clock::now() - t0).count();
}

} // namespace lintrel::bench
