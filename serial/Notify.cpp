// SPDX-License-Identifier: GPL-3.0-or-later
#include "Notify.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <new>

namespace lintrel::serial {

// Carries notifications from worker threads to the loop's thread. Post queues them under the
// window's lock and keeps at most one wake outstanding; the loop answers with DispatchPending,
// which runs the procedure outside that lock. Received bytes are counted on the way in and out,
// and that count closes and reopens room_ for the reader. PlainMainLoop queues weak window
// pointers, so a window that has gone is skipped.
ByteBlock CopyBlock(const std::uint8_t* bytes, std::size_t count) {
    // Not zero-filled first: every chunk would be written twice.
    ByteBlock block(new (std::nothrow) std::uint8_t[count + 1]);
    if (block) {
        std::memcpy(block.get(), bytes, count);
        block[count] = 0;
    }
    return block;
}

std::shared_ptr<NotifyWindow> NotifyWindow::Create(MainLoop& loop, Procedure procedure) {
    // The constructor is private, so make_shared cannot reach it. A shared_ptr must own the
    // window, or weak_from_this would hand the loop an empty pointer.
    return std::shared_ptr<NotifyWindow>(new NotifyWindow(loop, std::move(procedure)));
}

bool NotifyWindow::Post(Notification notification, bool wake) {
    bool wakeLoop = false;
    {
        std::lock_guard lock(mutex_);
        // The gate runs with mutex_ held, so it must not call back into this window.
        if (destroyed_ || (gate_ && !gate_(notification))) {
            return false;
        }
        if (notification.Message == WM_COMM_RXDATA) {
            pendingBytes_ += notification.WParam;
            // Reaching the limit only closes room_; the chunk that crosses it is still queued, so
            // the bound relies on the reader checking for room.
            if (pendingBytes_ >= kPendingLimit) {
                room_.Reset();
            }
        }
        queue_.push_back(std::move(notification));
        if (!wake) {
            held_ = true;
            return true;
        }
        held_ = false;
        wakeLoop = !wakeScheduled_;
        wakeScheduled_ = true;
    }
    if (wakeLoop) {
        // Called with mutex_ released, so the loop can take its own lock without nesting the two.
        loop_.Wake(weak_from_this());
    }
    return true;
}

void NotifyWindow::WakeHeld() {
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        // A wake already scheduled dispatches what is queued when it comes.
        wake = held_ && !destroyed_ && !queue_.empty() && !wakeScheduled_;
        wakeScheduled_ = wakeScheduled_ || wake;
        held_ = false;
    }
    if (wake) {
        loop_.Wake(weak_from_this());
    }
}

bool NotifyWindow::DispatchPending(std::chrono::steady_clock::duration budget) {
    // A handler may throw; whatever is still queued then gets a wake of its own.
    struct Rearm {
        NotifyWindow& window;
        int exceptions = std::uncaught_exceptions();
        ~Rearm() {
            // Comparing counts, not testing for zero, keeps this right when the dispatch itself
            // runs during another unwinding.
            if (std::uncaught_exceptions() == exceptions) {
                return;
            }
            bool wake = false;
            {
                std::lock_guard lock(window.mutex_);
                wake = !window.destroyed_ && !window.queue_.empty() && !window.wakeScheduled_;
                window.wakeScheduled_ = window.wakeScheduled_ || wake;
            }
            if (wake) {
                window.loop_.Wake(window.weak_from_this());
            }
        }
    } rearm{*this};
    std::size_t count = 0;
    {
        std::lock_guard lock(mutex_);
        // Cleared before the drain, so a post made from here on schedules a fresh wake.
        wakeScheduled_ = false;
        count = queue_.size();
    }
    // Only what was queued on entry: later posts have scheduled their own wake,
    // so a flood cannot keep the loop from painting.
    const auto start = std::chrono::steady_clock::now();
    for (; count > 0; --count) {
        if (budget != std::chrono::steady_clock::duration::max() &&
            std::chrono::steady_clock::now() - start > budget) {
            return true;
        }
        Notification next;
        {
            std::lock_guard lock(mutex_);
            // A handler's nested loop may have drained the queue or destroyed the window, so count
            // can exceed what is left.
            if (queue_.empty() || destroyed_) {
                return false;
            }
            next = std::move(queue_.front());
            queue_.pop_front();
            if (next.Message == WM_COMM_RXDATA) {
                pendingBytes_ -= next.WParam;
                // Room again once half has gone, so the reader does not wake for every chunk.
                if (pendingBytes_ <= kPendingLimit / 2) {
                    // With 1 MiB chunks, the fourth closes room_ at 4 MiB and dispatching two
                    // reopens it at 2 MiB.
                    room_.Set();
                }
            }
        }
        procedure_(next);
    }
    return false;
}

void NotifyWindow::Destroy() {
    // Declared before the lock, so the dropped buffers are freed after the mutex is released.
    std::deque<Notification> dropped;
    std::lock_guard lock(mutex_);
    destroyed_ = true;
    dropped.swap(queue_);
    pendingBytes_ = 0;
    room_.Set(); // nothing will be dispatched: nobody waits for it
}

bool NotifyWindow::HasRoom() const {
    return room_.IsSet();
}

std::size_t NotifyWindow::Pending() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

void NotifyWindow::SetPostGate(std::function<bool(const Notification&)> gate) {
    std::lock_guard lock(mutex_);
    gate_ = std::move(gate);
}

void PlainMainLoop::Wake(std::weak_ptr<NotifyWindow> window) {
    {
        std::lock_guard lock(mutex_);
        ready_.push_back(std::move(window));
    }
    woken_.notify_one();
}

bool PlainMainLoop::RunOnce(std::chrono::steady_clock::time_point deadline) {
    std::weak_ptr<NotifyWindow> next;
    {
        std::unique_lock lock(mutex_);
        if (!woken_.wait_until(lock, deadline, [this] { return !ready_.empty(); })) {
            return false;
        }
        next = std::move(ready_.front());
        ready_.pop_front();
    }
    // The loop's lock is released by now, so a handler can post and wake this loop again. The
    // shared pointer keeps the window alive through the dispatch.
    if (auto window = next.lock()) {
        window->DispatchPending();
    }
    return true;
}

bool PlainMainLoop::RunUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            return pred();
        }
        // Looked at again now and then: what it waits for need not come with a notification.
        RunOnce(std::min(deadline, now + std::chrono::milliseconds(10)));
    }
    return true;
}

void PlainMainLoop::RunFor(std::chrono::milliseconds duration) {
    const auto deadline = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < deadline) {
        RunOnce(deadline);
    }
}

} // namespace lintrel::serial
