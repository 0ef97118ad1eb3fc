// SPDX-License-Identifier: GPL-3.0-or-later
// The console program's main loop: the engine's notifications, functions
// handed over from other threads, and timers, all run on the thread that
// runs the loop. It sleeps until one of them is due: an idle port wakes it
// for nothing.
#pragma once

#include "serial/Notify.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace lintrel::cli {

class EventLoop final : public serial::MainLoop {
public:
    using Clock = std::chrono::steady_clock;

    void Wake(std::weak_ptr<serial::NotifyWindow> window) override;
    // Thread-safe: runs `work` on the loop's thread, in the order handed over.
    void Post(std::function<void()> work);

    // Runs what comes until `done()` holds (looked at after each piece of
    // work) or `timeout` passes; returns done(). Calls may nest.
    bool RunUntil(const std::function<bool()>& done, Clock::duration timeout = Clock::duration::max());
    // Nothing is queued to run now (timers aside).
    bool Idle();

    // A timer of the loop: calls its function on the loop's thread once, or
    // every interval, from Start until Stop or its end.
    class Timer {
    public:
        Timer(EventLoop& loop, std::function<void()> fire) : loop_(loop), fire_(std::move(fire)) {}
        ~Timer() { Stop(); }
        Timer(const Timer&) = delete;
        Timer& operator=(const Timer&) = delete;
        void Start(std::chrono::milliseconds interval, bool repeat = false);
        void Stop();
        bool Active() const { return id_ != 0; }

    private:
        friend class EventLoop;
        EventLoop& loop_;
        std::function<void()> fire_;
        std::uint64_t id_ = 0;
        std::chrono::milliseconds interval_{0};
        bool repeat_ = false;
    };

private:
    // Runs one piece of work that is due, or waits for one until `deadline`.
    void RunOnce(Clock::time_point deadline);

    std::mutex mutex_;
    std::condition_variable woken_;
    std::deque<std::weak_ptr<serial::NotifyWindow>> ready_;
    std::deque<std::function<void()>> posted_;
    // Timers by when they are due (then by id, so equal times keep their order); loop thread only.
    std::map<std::pair<Clock::time_point, std::uint64_t>, Timer*> timers_;
    std::uint64_t lastId_ = 0;
    bool timerWent_ = false; // the last turn was a timer's: queued work goes next
};

} // namespace lintrel::cli
