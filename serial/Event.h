// SPDX-License-Identifier: GPL-3.0-or-later
// A manual-reset event that a thread can wait on together with a device.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <span>

namespace lintrel::serial {

#ifdef _WIN32
using NativeWaitHandle = void*;
#else
using NativeWaitHandle = int;
#endif

class Event {
public:
    // Throws std::system_error when the OS has no object to spare.
    explicit Event(bool signalled = false);
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set();
    void Reset();
    bool IsSet() const;

    // Readable (POSIX) or signalled (Windows) exactly while the event is set.
    NativeWaitHandle Native() const { return wait_; }

private:
    mutable std::mutex mutex_;
    bool set_ = false;
    NativeWaitHandle wait_{};
#ifndef _WIN32
    int post_ = -1; // write end (the same descriptor where eventfd is available)
#endif
};

enum : int { kWaitTimeout = -2, kWaitFailed = -1 };

// Waits until one of the events is set; returns the lowest index that is set,
// kWaitTimeout, or kWaitFailed. No time-out waits without a limit.
int WaitForEvents(std::span<Event* const> events, std::optional<std::chrono::milliseconds> timeout);

} // namespace lintrel::serial
