// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminal/window/QtMainLoop.h"

#include "terminal/window/Application.h"

namespace lintrel::terminal {

namespace {
// Dispatching gives way after this long, so input, timers and painting keep
// their turn while data pours in.
constexpr std::chrono::milliseconds kBudget(8);
} // namespace

QtMainLoop::QtMainLoop(QObject* parent) : QObject(parent) {
    resume_.setSingleShot(true);
    resume_.setInterval(0);
    connect(&resume_, &QTimer::timeout, this, [this] {
        auto waiting = std::move(waiting_);
        waiting_.clear();
        for (const auto& window : waiting) {
            Dispatch(window);
        }
    });
}

void QtMainLoop::Wake(std::weak_ptr<serial::NotifyWindow> window) {
    QMetaObject::invokeMethod(
        this, [this, window] { Dispatch(window); }, Qt::QueuedConnection);
}

void QtMainLoop::Dispatch(const std::weak_ptr<serial::NotifyWindow>& window) {
    const auto target = window.lock();
    if (!target) {
        return;
    }
    const auto same = [&target](const std::weak_ptr<serial::NotifyWindow>& w) { return w.lock() == target; };
    if (resume_.isActive()) {
        // Its turn comes when the loop has turned.
        if (std::none_of(waiting_.begin(), waiting_.end(), same)) {
            waiting_.push_back(window);
        }
        return;
    }
    // An event handler's exception is shown here; what is still queued has
    // been given a wake of its own.
    bool more = false;
    RunHandler([&] { more = target->DispatchPending(kBudget); });
    if (more) {
        waiting_.push_back(window);
        resume_.start();
    }
}

} // namespace lintrel::terminal
