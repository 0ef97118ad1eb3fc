// SPDX-License-Identifier: GPL-3.0-or-later
// A serial device to talk to without hardware: a pty that echoes what it
// receives and sends sample lines now and then, some with bytes that show
// off the hex switches; with --sensor, also lines of readings to plot.
//
//   lintrel-demo-device [--link PATH] [--interval MS] [--sensor MS]
//
// The pty's path is printed and linked from PATH (default /tmp/lintrel-demo-port).

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t g_stop = 0;

void Stop(int) {
    g_stop = 1;
}

void WriteAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size() && !g_stop) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return;
        } else {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 100);
        }
    }
}

template <std::size_t N> std::string Bytes(const char (&literal)[N]) {
    return std::string(literal, N - 1);
}

std::string Sample(unsigned n) {
    switch (n % 5) {
    case 0:
        return "Hello from the Lintrel demo device, line " + std::to_string(n) + "\r\n";
    case 1:
        return "Temperature: 23." + std::to_string(n % 10) +
               " \xB0"
               "C\tHumidity: 41 %\r\n";
    case 2:
        return Bytes("\x02STATUS\x01\x1B[0m \x80\xFF ok\x03\r\n");
    case 3:
        return Bytes("binary: \x00\x10\x7F\x81\xA0\xFE done\n");
    default:
        return "READY> ";
    }
}

// Three readings that drift, as a sensor board prints them.
std::string Readings(unsigned n) {
    const double t = n * 0.02;
    char line[160];
    std::snprintf(line, sizeof line, "temp:%.2f hum:%.1f level:%d\r\n",
                  22 + 3 * std::sin(t) + 0.2 * std::sin(7.3 * t), 45 + 10 * std::cos(0.7 * t),
                  static_cast<int>(30 + 25 * std::sin(2.1 * t) * std::sin(0.13 * t)));
    return line;
}

} // namespace

int main(int argc, char** argv) {
    std::string link = "/tmp/lintrel-demo-port";
    int interval = 1000;
    int sensor = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--link" && i + 1 < argc) {
            link = argv[++i];
        } else if (arg == "--interval" && i + 1 < argc) {
            interval = std::atoi(argv[++i]);
        } else if (arg == "--sensor" && i + 1 < argc) {
            sensor = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: %s [--link PATH] [--interval MS] [--sensor MS]\n", argv[0]);
            return 2;
        }
    }

    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        std::perror("pty");
        return 1;
    }
    const std::string slave = ::ptsname(master);
    // A spare slave descriptor, never read: the pty stays raw and the master
    // sees no hang-up while the terminal has the port closed.
    const int spare = ::open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios tio{};
    ::tcgetattr(spare, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(spare, TCSANOW, &tio);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);

    struct stat st {};
    if (::lstat(link.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        ::unlink(link.c_str());
    }
    if (::symlink(slave.c_str(), link.c_str()) != 0) {
        std::fprintf(stderr, "cannot link %s: %s\n", link.c_str(), std::strerror(errno));
        link.clear();
    }
    std::printf("demo device on %s%s%s: echoes what it receives, sends a sample line every %d ms\n",
                link.empty() ? "" : link.c_str(), link.empty() ? "" : " -> ", slave.c_str(), interval);
    std::fflush(stdout);

    std::signal(SIGINT, Stop);
    std::signal(SIGTERM, Stop);
    std::signal(SIGHUP, Stop);

    using Clock = std::chrono::steady_clock;
    unsigned line = 0;
    unsigned reading = 0;
    auto nextLine = Clock::now() + std::chrono::milliseconds(interval);
    auto nextReading = Clock::now() + std::chrono::milliseconds(sensor);
    char buffer[4096];
    while (!g_stop) {
        const auto due = sensor > 0 ? std::min(nextLine, nextReading) : nextLine;
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count();
        pollfd p{master, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(std::max<long long>(wait, 0)));
        if (ready > 0 && (p.revents & POLLIN)) {
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n > 0) {
                WriteAll(master, std::string(buffer, static_cast<std::size_t>(n))); // echo
            }
            continue;
        }
        const auto now = Clock::now();
        if (now >= nextLine) {
            WriteAll(master, Sample(line++));
            nextLine = now + std::chrono::milliseconds(interval);
        }
        if (sensor > 0 && now >= nextReading) {
            WriteAll(master, Readings(reading++));
            nextReading += std::chrono::milliseconds(sensor);
            if (nextReading < now) {
                nextReading = now; // fell behind: no burst to catch up
            }
        }
    }
    if (!link.empty()) {
        ::unlink(link.c_str());
    }
    ::close(spare);
    ::close(master);
    return 0;
}
