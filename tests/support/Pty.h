// SPDX-License-Identifier: GPL-3.0-or-later
// A pty as a test cable: the engine opens the slave by its path, the test
// drives the master. A spare slave descriptor stays open (and is never read)
// so the master does not see hang-ups while the engine has the port closed.
#pragma once

#include "Patience.h"
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace lintrel::test {

// Descriptors the process holds now: what a leak would make grow.
inline int OpenDescriptors() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

class Pty {
public:
    // raw = false leaves the slave as a fresh tty is: echo, line editing, CR/LF translation.
    explicit Pty(bool raw = true) {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
            throw std::runtime_error("no pty");
        }
        path_ = ::ptsname(master_);
        spare_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (raw) {
            termios tio{};
            ::tcgetattr(spare_, &tio);
            ::cfmakeraw(&tio);
            ::tcsetattr(spare_, TCSANOW, &tio);
        }
        ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    }
    ~Pty() {
        CloseMaster();
        if (spare_ >= 0) {
            ::close(spare_);
        }
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    const std::string& Path() const { return path_; }
    int Master() const { return master_; }
    int Spare() const { return spare_; }

    // The far side vanishes.
    void CloseMaster() {
        if (master_ >= 0) {
            ::close(master_);
            master_ = -1;
        }
    }

    // Writes everything, waiting for room as needed, unless asked to stop
    // first (then false): a far side that stopped reading cannot hold a test.
    bool Send(const std::string& bytes, std::stop_token stop = {}) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            if (stop.stop_requested()) {
                return false;
            }
            const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
            } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                pollfd p{master_, POLLOUT, 0};
                ::poll(&p, 1, 100);
            } else {
                throw std::runtime_error("pty write failed");
            }
        }
        return true;
    }

    // Reads until `count` bytes have come or the time runs out.
    std::string Receive(std::size_t count, std::chrono::milliseconds timeout = kPatience) {
        std::string got;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        char buffer[4096];
        while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
            pollfd p{master_, POLLIN, 0};
            ::poll(&p, 1, 50);
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n > 0) {
                got.append(buffer, static_cast<std::size_t>(n));
            }
        }
        return got;
    }

private:
    int master_ = -1;
    int spare_ = -1;
    std::string path_;
};

} // namespace lintrel::test
