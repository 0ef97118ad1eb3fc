// SPDX-License-Identifier: GPL-3.0-or-later
// The far end of a serial line for the Windows tests under Wine: a Linux pty
// whose slave Wine serves as a COM port (through a link the test run maps to
// it), driven by the tests over a TCP connection on 127.0.0.1.
//
//   lintrel-pty-peer --link PATH --port-file FILE [--owner PID]
//
// With an owner (the test run), it ends when that process has ended, however
// the run ended: a killed run leaves no peer behind.
//
// Commands, one line each, answered with "ok" or "data N" and N raw bytes:
//   send N      the next N bytes on the connection go out on the line
//   recv N MS   up to N bytes that came in on the line, waiting at most MS ms
//   flush       drop what is queued either way
//   vanish      the device goes away: the pty is closed and its node is gone
//   renew       a new device behind the same link
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace {

struct Line {
    int master = -1;
    int spare = -1;
};

// A new pty, raw, linked at `link`. The peer's own session takes the slave as
// its controlling terminal, so the wineserver does not adopt it.
Line Open(const std::string& link) {
    Line line;
    line.master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (line.master < 0 || ::grantpt(line.master) != 0 || ::unlockpt(line.master) != 0) {
        std::perror("pty");
        std::exit(1);
    }
    const std::string slave = ::ptsname(line.master);
    line.spare = ::open(slave.c_str(), O_RDWR | O_CLOEXEC);
    ::ioctl(line.spare, TIOCSCTTY, 0);
    termios tio{};
    ::tcgetattr(line.spare, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(line.spare, TCSANOW, &tio);
    ::fcntl(line.master, F_SETFL, ::fcntl(line.master, F_GETFL) | O_NONBLOCK);
    const std::string next = link + ".next";
    ::unlink(next.c_str());
    if (::symlink(slave.c_str(), next.c_str()) != 0 || ::rename(next.c_str(), link.c_str()) != 0) {
        std::perror("link");
        std::exit(1);
    }
    return line;
}

void Close(Line& line) {
    if (line.master >= 0) {
        ::close(line.master);
    }
    if (line.spare >= 0) {
        ::ioctl(line.spare, TIOCNOTTY);
        ::close(line.spare);
    }
    line = Line{};
}

bool ReadExactly(int fd, char* buffer, std::size_t length) {
    while (length > 0) {
        const ssize_t n = ::read(fd, buffer, length);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) {
                continue;
            }
            return false;
        }
        buffer += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

bool WriteAll(int fd, const char* bytes, std::size_t length) {
    while (length > 0) {
        const ssize_t n = ::write(fd, bytes, length);
        if (n > 0) {
            bytes += n;
            length -= static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 100);
        } else {
            return false;
        }
    }
    return true;
}

bool ReadLine(int fd, std::string& line) {
    line.clear();
    char c = 0;
    while (ReadExactly(fd, &c, 1)) {
        if (c == '\n') {
            return true;
        }
        line += c;
    }
    return false;
}

void Serve(int client, Line& line, const std::string& link) {
    std::string command;
    while (ReadLine(client, command)) {
        unsigned long count = 0, ms = 0;
        std::string reply = "ok\n";
        if (std::sscanf(command.c_str(), "send %lu", &count) == 1) {
            std::string bytes(count, '\0');
            if (!ReadExactly(client, bytes.data(), count) || !WriteAll(line.master, bytes.data(), count)) {
                reply = "error\n";
            }
        } else if (std::sscanf(command.c_str(), "recv %lu %lu", &count, &ms) == 2) {
            std::string got;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
            char buffer[65536];
            while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
                pollfd p{line.master, POLLIN, 0};
                ::poll(&p, 1, 20);
                const ssize_t n = ::read(line.master, buffer, std::min(sizeof buffer, count - got.size()));
                if (n > 0) {
                    got.append(buffer, static_cast<std::size_t>(n));
                }
            }
            reply = "data " + std::to_string(got.size()) + "\n" + got;
        } else if (command == "flush") {
            ::tcflush(line.master, TCIOFLUSH);
        } else if (command == "vanish") {
            Close(line);
        } else if (command == "renew") {
            Close(line);
            line = Open(link);
        } else {
            reply = "error\n";
        }
        WriteAll(client, reply.data(), reply.size());
    }
}

} // namespace

int main(int argc, char** argv) {
    std::string link, portFile, owner;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        (arg == "--link"        ? link
         : arg == "--port-file" ? portFile
         : arg == "--owner"     ? owner
                                : link) = argv[i + 1];
    }
    const pid_t ownerPid = owner.empty() ? 0 : static_cast<pid_t>(std::atol(owner.c_str()));
    if (link.empty() || portFile.empty()) {
        std::fprintf(stderr, "usage: %s --link PATH --port-file FILE\n", argv[0]);
        return 2;
    }
    ::close_range(3, ~0u, 0); // nothing of whoever started it: it outlives them
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGHUP, SIG_IGN); // its terminal going away is the point of "vanish"
    ::setsid();
    Line line = Open(link);

    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(server, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(server, 4) != 0 ||
        ::getsockname(server, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        std::perror("listen");
        return 1;
    }
    {
        const std::string temporary = portFile + ".new";
        std::ofstream(temporary) << ntohs(address.sin_port) << "\n";
        std::rename(temporary.c_str(), portFile.c_str());
    }
    for (;;) {
        pollfd waiting{server, POLLIN, 0};
        if (::poll(&waiting, 1, 1000) <= 0) {
            if (ownerPid > 0 && ::kill(ownerPid, 0) != 0 && errno == ESRCH) {
                ::unlink(link.c_str());
                return 0; // the run that wanted it is over
            }
            continue;
        }
        const int client = ::accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            continue;
        }
        Serve(client, line, link);
        ::close(client);
        if (line.master < 0) { // the next test finds a device there
            line = Open(link);
        }
    }
}
