// SPDX-License-Identifier: GPL-3.0-or-later
#include "../Event.h"

#include "WinApi.h"

#include <system_error>
#include <vector>

namespace lintrel::serial {

// Implements Event on a manual-reset system event and mirrors its state in set_, so IsSet needs no
// system call. Set and Reset change both under mutex_, which keeps the two in step when threads
// race. A wait does not clear an event; it stays signalled until Reset.
Event::Event(bool signalled) {
    wait_ = ::CreateEventW(nullptr, TRUE, signalled ? TRUE : FALSE, nullptr); // manual reset
    if (wait_ == nullptr) {
        throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(), "CreateEvent");
    }
    set_ = signalled;
}

Event::~Event() {
    ::CloseHandle(wait_);
}

void Event::Set() {
    std::lock_guard lock(mutex_);
    set_ = true;
    ::SetEvent(wait_);
}

void Event::Reset() {
    std::lock_guard lock(mutex_);
    set_ = false;
    ::ResetEvent(wait_);
}

bool Event::IsSet() const {
    std::lock_guard lock(mutex_);
    return set_;
}

// If several events are signalled, the lowest index wins, so the order of the span is a priority.
// An empty span yields kWaitFailed.
int WaitForEvents(std::span<Event* const> events, std::optional<std::chrono::milliseconds> timeout) {
    std::vector<HANDLE> handles;
    for (Event* e : events) {
        handles.push_back(e->Native());
    }
    const DWORD ms = timeout ? static_cast<DWORD>(timeout->count()) : INFINITE;
    const DWORD result =
        ::WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, ms);
    if (result < WAIT_OBJECT_0 + handles.size()) {
        return static_cast<int>(result - WAIT_OBJECT_0);
    }
    return result == WAIT_TIMEOUT ? kWaitTimeout : kWaitFailed;
}

} // namespace lintrel::serial
