// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/EventLoop.h"

#include <algorithm>

namespace lintrel::cli {

void EventLoop::Wake(std::weak_ptr<serial::NotifyWindow> window) {
    {
        std::lock_guard lock(mutex_);
        ready_.push_back(std::move(window));
    }
    woken_.notify_one();
}

void EventLoop::Post(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        posted_.push_back(std::move(work));
    }
    woken_.notify_one();
}

void EventLoop::Timer::Start(std::chrono::milliseconds interval, bool repeat) {
    Stop();
    interval_ = interval;
    repeat_ = repeat;
    id_ = ++loop_.lastId_;
    loop_.timers_.emplace(std::pair{Clock::now() + interval, id_}, this);
}

void EventLoop::Timer::Stop() {
    if (id_ == 0) {
        return;
    }
    auto& timers = loop_.timers_;
    const auto it =
        std::find_if(timers.begin(), timers.end(), [this](const auto& t) { return t.second == this; });
    if (it != timers.end()) {
        timers.erase(it);
    }
    id_ = 0;
}

void EventLoop::RunOnce(Clock::time_point deadline) {
    // Timers and queued work take turns: neither a stream of notifications
    // nor a timer that is always due starves the other.
    if (!timers_.empty() && timers_.begin()->first.first <= Clock::now() && !(timerWent_ && !Idle())) {
        timerWent_ = true;
        Timer* timer = timers_.begin()->second;
        timers_.erase(timers_.begin());
        if (timer->repeat_) {
            timer->id_ = ++lastId_;
            timers_.emplace(std::pair{Clock::now() + timer->interval_, timer->id_}, timer);
        } else {
            timer->id_ = 0;
        }
        timer->fire_(); // may stop, restart or end the timer
        return;
    }
    if (!timers_.empty()) {
        deadline = std::min(deadline, timers_.begin()->first.first);
    }
    // A wait without end is a long one: the clocks' arithmetic stays in range.
    deadline = std::min(deadline, Clock::now() + std::chrono::hours(1));
    timerWent_ = false;
    std::weak_ptr<serial::NotifyWindow> window;
    std::function<void()> work;
    {
        std::unique_lock lock(mutex_);
        if (!woken_.wait_until(lock, deadline, [this] { return !ready_.empty() || !posted_.empty(); })) {
            return;
        }
        if (!posted_.empty()) {
            work = std::move(posted_.front());
            posted_.pop_front();
        } else {
            window = std::move(ready_.front());
            ready_.pop_front();
        }
    }
    if (work) {
        work();
    } else if (auto w = window.lock()) {
        w->DispatchPending();
    }
}

bool EventLoop::Idle() {
    std::lock_guard lock(mutex_);
    return ready_.empty() && posted_.empty();
}

bool EventLoop::RunUntil(const std::function<bool()>& done, Clock::duration timeout) {
    const Clock::time_point deadline = timeout >= Clock::time_point::max() - Clock::now()
                                           ? Clock::time_point::max()
                                           : Clock::now() + timeout;
    while (!done()) {
        if (Clock::now() >= deadline) {
            return done();
        }
        RunOnce(deadline);
    }
    return true;
}

} // namespace lintrel::cli
