// SPDX-License-Identifier: GPL-3.0-or-later
#include "../Event.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <system_error>
#include <unistd.h>
#include <vector>
#ifdef __linux__
#include <sys/eventfd.h>
#endif

namespace lintrel::serial {

// Keeps an event's state in set_ and mirrors it in a descriptor that poll can watch: an eventfd on
// Linux, a non-blocking pipe elsewhere. Set writes only when the flag goes up and Reset drains
// only when it goes down, both under mutex_, so flag and descriptor change together. WaitForEvents
// trusts the flags and uses poll only to sleep between looks at them; it leaves the event set.
Event::Event(bool signalled) {
#ifdef __linux__
    wait_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wait_ < 0) {
        throw std::system_error(errno, std::generic_category(), "eventfd");
    }
    post_ = wait_;
#else
    int fds[2];
    if (::pipe(fds) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe");
    }
    for (int fd : fds) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    wait_ = fds[0];
    post_ = fds[1];
#endif
    if (signalled) {
        Set();
    }
}

Event::~Event() {
    ::close(wait_);
    if (post_ != wait_) {
        ::close(post_);
    }
}

void Event::Set() {
    std::lock_guard lock(mutex_);
    if (set_) {
        return;
    }
    set_ = true;
#ifdef __linux__
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(post_, &one, sizeof one);
#else
    const char one = 1;
    [[maybe_unused]] auto n = ::write(post_, &one, 1);
#endif
}

void Event::Reset() {
    std::lock_guard lock(mutex_);
    if (!set_) {
        return;
    }
    set_ = false;
    // Eight bytes, because an eventfd read into a smaller buffer fails with EINVAL.
    char drain[8];
    while (::read(wait_, drain, sizeof drain) > 0) {
    }
}

bool Event::IsSet() const {
    std::lock_guard lock(mutex_);
    return set_;
}

int WaitForEvents(std::span<Event* const> events, std::optional<std::chrono::milliseconds> timeout) {
    std::vector<pollfd> fds(events.size());
    for (;;) {
        for (std::size_t i = 0; i < events.size(); ++i) {
            // Checked in order, so the lowest index wins when several are set.
            if (events[i]->IsSet()) {
                return static_cast<int>(i);
            }
            fds[i] = {events[i]->Native(), POLLIN, 0};
        }
        const int ms = timeout ? static_cast<int>(timeout->count()) : -1;
        const int n = ::poll(fds.data(), fds.size(), ms);
        if (n < 0 && errno != EINTR) {
            return kWaitFailed;
        }
        // Otherwise, woken or interrupted, look at the flags again: the event may have been reset
        // meanwhile.
        if (n == 0) {
            return kWaitTimeout;
        }
    }
}

} // namespace lintrel::serial
