// SPDX-License-Identifier: GPL-3.0-or-later
#include "System.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <utility>

namespace lintrel::demo {

namespace {

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Fd& operator=(Fd&&) = delete;
    int Get() const { return fd_; }

private:
    int fd_;
};

class PtyLine final : public Line {
public:
    PtyLine(Fd master, Fd spare, std::string link)
        : master_(std::move(master)), spare_(std::move(spare)), link_(std::move(link)) {}
    ~PtyLine() override {
        if (!link_.empty()) {
            ::unlink(link_.c_str());
        }
    }

    std::string Receive(int timeoutMs) override {
        pollfd p{master_.Get(), POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0 || !(p.revents & POLLIN)) {
            return {};
        }
        char buffer[4096];
        const ssize_t n = ::read(master_.Get(), buffer, sizeof buffer);
        return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
    }

    void Send(std::string_view bytes) override {
        std::size_t done = 0;
        while (done < bytes.size() && !StopRequested()) {
            const ssize_t n = ::write(master_.Get(), bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
            } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                return;
            } else {
                pollfd p{master_.Get(), POLLOUT, 0};
                ::poll(&p, 1, 100);
            }
        }
    }

private:
    Fd master_;
    // A spare slave descriptor, never read: the pty stays raw and the master
    // sees no hang-up while the terminal has the port closed.
    Fd spare_;
    std::string link_; // removed with the pty
};

} // namespace

bool HasPty() {
    return true;
}

std::unique_ptr<Line> OpenPty(const std::string& link, std::string& where) {
    Fd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (master.Get() < 0 || ::grantpt(master.Get()) != 0 || ::unlockpt(master.Get()) != 0) {
        std::perror("pty");
        return nullptr;
    }
    const std::string slave = ::ptsname(master.Get());
    Fd spare(::open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    termios tio{};
    ::tcgetattr(spare.Get(), &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(spare.Get(), TCSANOW, &tio);
    ::fcntl(master.Get(), F_SETFL, ::fcntl(master.Get(), F_GETFL) | O_NONBLOCK);

    std::string linked = link;
    struct stat st {};
    if (::lstat(linked.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        ::unlink(linked.c_str());
    }
    if (::symlink(slave.c_str(), linked.c_str()) != 0) {
        std::fprintf(stderr, "cannot link %s: %s\n", linked.c_str(), std::strerror(errno));
        linked.clear();
    }
    where = linked.empty() ? slave : linked + " -> " + slave;
    return std::make_unique<PtyLine>(std::move(master), std::move(spare), std::move(linked));
}

} // namespace lintrel::demo
