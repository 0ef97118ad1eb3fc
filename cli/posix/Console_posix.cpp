// SPDX-License-Identifier: GPL-3.0-or-later
// The console on POSIX: termios for raw mode, a reader thread that polls
// standard input beside a pipe that stops it, and a thread that waits for
// the signals which end the program (blocked everywhere else).
#include "cli/Console.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <poll.h>
#include <pthread.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace lintrel::cli {
namespace {

// A descriptor closed with its owner.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { Reset(); }
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        Reset();
        fd_ = std::exchange(other.fd_, -1);
        return *this;
    }
    int Get() const { return fd_; }
    void Reset() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

private:
    int fd_ = -1;
};

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 1000);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return false;
        }
    }
    return true;
}

sigset_t EndingSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1}) {
        sigaddset(&set, s);
    }
    return set;
}

class PosixConsole final : public Console {
public:
    PosixConsole() {
        // A reader gone from the pipe is said by write's error, not by a signal that ends us.
        std::signal(SIGPIPE, SIG_IGN);
        const sigset_t set = EndingSignals();
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        signals_ = std::thread([this, set] {
            for (;;) {
                int signal = 0;
                if (sigwait(&set, &signal) != 0) {
                    continue;
                }
                if (signal == SIGUSR1 && stopping_) {
                    return;
                }
                if (signal == SIGUSR1) {
                    continue;
                }
                std::lock_guard lock(mutex_);
                if (request_) {
                    request_(signal);
                }
            }
        });
    }

    ~PosixConsole() override {
        LeaveRawMode();
        StopReading();
        stopping_ = true;
        pthread_kill(signals_.native_handle(), SIGUSR1);
        signals_.join();
    }

    bool InputIsTerminal() const override { return ::isatty(0) == 1; }

    bool EnterRawMode(std::string& error) override {
        termios saved{};
        if (::tcgetattr(0, &saved) != 0) {
            error = std::strerror(errno);
            return false;
        }
        termios raw = saved;
        ::cfmakeraw(&raw);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        if (::tcsetattr(0, TCSANOW, &raw) != 0) {
            error = std::strerror(errno);
            return false;
        }
        saved_ = saved;
        return true;
    }

    void LeaveRawMode() override {
        if (saved_) {
            ::tcsetattr(0, TCSANOW, &*saved_);
            saved_.reset();
        }
    }

    void StartReading(std::function<void(std::string)> input) override {
        std::array<int, 2> pipe{-1, -1};
        if (::pipe2(pipe.data(), O_CLOEXEC) != 0) {
            input({});
            return;
        }
        stopRead_ = Fd(pipe[0]);
        stopWrite_ = Fd(pipe[1]);
        reader_ = std::thread([this, input = std::move(input)] {
            std::string buffer(4096, '\0');
            for (;;) {
                std::array<pollfd, 2> p{pollfd{0, POLLIN, 0}, pollfd{stopRead_.Get(), POLLIN, 0}};
                if (::poll(p.data(), p.size(), -1) < 0) {
                    if (errno == EINTR) {
                        continue;
                    }
                    input({});
                    return;
                }
                if (p[1].revents != 0) {
                    return;
                }
                const ssize_t n = ::read(0, buffer.data(), buffer.size());
                if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
                    continue;
                }
                if (n <= 0) {
                    input({});
                    return;
                }
                input(buffer.substr(0, static_cast<std::size_t>(n)));
            }
        });
    }

    void StopReading() override {
        if (reader_.joinable()) {
            const char stop = 0;
            [[maybe_unused]] const ssize_t n = ::write(stopWrite_.Get(), &stop, 1);
            reader_.join();
        }
    }

    bool Write(std::string_view bytes) override {
        if (outputGone_) {
            return false;
        }
        if (!WriteAll(1, bytes)) {
            outputGone_ = true;
        }
        return !outputGone_;
    }

    void Say(std::string_view line) override {
        std::string text(line);
        text += saved_ ? "\r\n" : "\n";
        WriteAll(2, text);
    }

    void OnEndRequest(std::function<void(int)> request) override {
        std::lock_guard lock(mutex_);
        request_ = std::move(request);
    }

private:
    std::optional<termios> saved_;
    Fd stopRead_, stopWrite_;
    std::thread reader_;
    std::thread signals_;
    std::atomic<bool> stopping_{false};
    bool outputGone_ = false;
    std::mutex mutex_;
    std::function<void(int)> request_;
};

} // namespace

std::unique_ptr<Console> Console::Open() {
    return std::make_unique<PosixConsole>();
}

} // namespace lintrel::cli
