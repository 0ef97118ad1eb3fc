// SPDX-License-Identifier: GPL-3.0-or-later
// The notification channel: workers post numbered notifications; the owner's
// main thread dispatches them, in posting order, to the component.
#pragma once

#include "Event.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace lintrel::serial {

inline constexpr std::uint32_t WM_USER = 1024;
inline constexpr std::uint32_t WM_COMM_RXDATA = WM_USER + 1;
inline constexpr std::uint32_t WM_COMM_RXERROR = WM_USER + 2;
inline constexpr std::uint32_t WM_COMM_HANGUP = WM_USER + 3;
inline constexpr std::uint32_t WM_COMM_MODEM = WM_USER + 4;
inline constexpr std::uint32_t WM_COMM_TXEMPTY = WM_USER + 5;
inline constexpr std::uint32_t WM_COMM_LINE = WM_USER + 6;   // the modem lines or the link changed
inline constexpr std::uint32_t WM_COMM_TXDATA = WM_USER + 1; // to the writer's own queue
// A discard is done; WParam: how many of the bytes sent did not go out.
inline constexpr std::uint32_t WM_COMM_TXDISCARDED = WM_USER + 7;

inline constexpr std::uint32_t MODEM_RING = 4;
inline constexpr std::uint32_t MODEM_RLSD = 8;

// A buffer one byte longer than its data, so a zero always follows the data.
using ByteBlock = std::unique_ptr<std::uint8_t[]>;
// A copy of `count` bytes and the zero after them; nullptr when memory runs out.
ByteBlock CopyBlock(const std::uint8_t* bytes, std::size_t count);

struct Notification {
    std::uint32_t Message = 0;
    std::uint32_t WParam = 0;
    std::uint32_t LParam = 0;  // error flags or modem bits
    ByteBlock Buffer;          // the chunk of WM_COMM_RXDATA; freed with the notification
    std::uint32_t Opening = 0; // which opening of the port the poster served
    // WM_COMM_RXDATA: when the reader took the chunk's first byte from the
    // device; a part cut from a chunk, or chunks merged, keep their first byte's.
    std::chrono::system_clock::time_point ReadAt{};
};

class NotifyWindow;

// Binds notification windows to an event loop: Wake is called from any thread
// when a window has something to dispatch, and the loop then calls
// window->DispatchPending() in its own (the main) thread.
class MainLoop {
public:
    virtual ~MainLoop() = default;
    virtual void Wake(std::weak_ptr<NotifyWindow> window) = 0;
};

// The hidden window of a component: a queue that workers post to and that the
// main thread drains. Lives as long as the component.
class NotifyWindow : public std::enable_shared_from_this<NotifyWindow> {
public:
    using Procedure = std::function<void(Notification&)>;

    static std::shared_ptr<NotifyWindow> Create(MainLoop& loop, Procedure procedure);

    // Thread-safe. False when the window is gone or refuses the notification;
    // the notification (and its buffer) is then freed. With `wake` false it is
    // queued without waking the loop, for a worker that has more to post at
    // once: the worker calls WakeHeld before it waits for anything.
    bool Post(Notification notification, bool wake = true);
    void WakeHeld();

    // Main thread: dispatch what is queued now, one at a time, so that a
    // modal loop inside a handler can dispatch the rest in order. Returns
    // true when the time budget ran out with notifications left: the caller
    // then lets its loop paint and calls again.
    bool
    DispatchPending(std::chrono::steady_clock::duration budget = std::chrono::steady_clock::duration::max());

    // After Destroy nothing more is queued or dispatched; queued buffers are freed.
    void Destroy();

    std::size_t Pending() const;

    // Received bytes waiting to be dispatched are bounded: a reader that finds
    // the window full waits for Room (set while there is room) before it
    // reads on, so a fast source is slowed down (a peer by TCP's own flow
    // control) rather than piling up in memory. Once full, there is room
    // again when half has been dispatched, not at every chunk.
    static constexpr std::size_t kPendingLimit = 4 << 20;
    bool HasRoom() const;
    Event& Room() { return room_; }

    // Tests: refuse posts for which the gate returns false.
    void SetPostGate(std::function<bool(const Notification&)> gate);

private:
    NotifyWindow(MainLoop& loop, Procedure procedure) : loop_(loop), procedure_(std::move(procedure)) {}

    MainLoop& loop_;
    Procedure procedure_;
    mutable std::mutex mutex_;
    std::deque<Notification> queue_;
    bool wakeScheduled_ = false;
    bool held_ = false; // queued without a wake
    bool destroyed_ = false;
    std::size_t pendingBytes_ = 0;
    Event room_{true};
    std::function<bool(const Notification&)> gate_;
};

// A plain event loop for headless programs and tests.
class PlainMainLoop final : public MainLoop {
public:
    void Wake(std::weak_ptr<NotifyWindow> window) override;

    // Dispatch until pred() is true or the time-out passes; returns pred().
    bool RunUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout);
    // Dispatch whatever arrives during the given time.
    void RunFor(std::chrono::milliseconds duration);

private:
    bool RunOnce(std::chrono::steady_clock::time_point deadline);

    std::mutex mutex_;
    std::condition_variable woken_;
    std::deque<std::weak_ptr<NotifyWindow>> ready_;
};

} // namespace lintrel::serial
