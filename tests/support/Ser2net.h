// SPDX-License-Identifier: GPL-3.0-or-later
// ser2net, the serial server of lab racks, serving a pty for tests and
// benchmarks: RFC 2217 on one port, raw TCP on another, both on 127.0.0.1.
#pragma once

#include "Pty.h"
#include "ScriptedServer.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace lintrel::test {

// ser2net serving a pty: RFC 2217 on one port, raw TCP on another.
class Ser2net {
public:
    // `signature`: what the RFC 2217 port calls itself, if not ser2net's own.
    explicit Ser2net(const std::string& signature = "") : pty_(true) {
        if (!std::filesystem::exists("/usr/sbin/ser2net")) {
            return;
        }
        for (int* port : {&rfc2217_, &raw_}) {
            ScriptedServer probe; // a free port, given back at once
            *port = probe.Port();
        }
        config_ = std::filesystem::temp_directory_path().string() + "/" + "lintrel-ser2net-" +
                  std::to_string(::getpid()) + ".yaml";
        std::ofstream(config_) << "connection: &rfc\n"
                               << "  accepter: telnet(rfc2217),tcp,127.0.0.1," << rfc2217_ << "\n"
                               << "  connector: serialdev," << pty_.Path() << ",9600n81,local\n"
                               << (signature.empty() ? ""
                                                     : "  options:\n    signature: \"" + signature + "\"\n")
                               << "connection: &raw\n"
                               << "  accepter: tcp,127.0.0.1," << raw_ << "\n"
                               << "  connector: serialdev," << pty_.Path() << ",9600n81,local\n";
        pid_ = Spawn({"/usr/sbin/ser2net", "-n", "-c", config_.c_str(), "-P", "/dev/null"});
        // Up once it takes connections, however long a busy machine makes that.
        Eventually([&] { return Exited() || (Listening(rfc2217_) && Listening(raw_)); });
    }
    ~Ser2net() {
        Stop();
        std::filesystem::remove(config_);
    }

    bool Running() const { return pid_ > 0; }
    std::string Rfc2217() const { return "rfc2217://127.0.0.1:" + std::to_string(rfc2217_); }
    std::string Raw() const { return "tcp://127.0.0.1:" + std::to_string(raw_); }
    Pty& Device() { return pty_; }
    void Stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

private:
    // Looked at without reaping it: Stop still does that.
    bool Exited() const {
        siginfo_t info{};
        return pid_ <= 0 ||
               (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                info.si_pid != 0);
    }

    // The server lives no longer than the test that started it: killed with
    // it however it ends (a failed assertion, an abort, a time-out's kill),
    // and kept out of the build folder, which may be deleted under it.
    static pid_t Spawn(std::vector<const char*> args) {
        args.push_back(nullptr);
        const pid_t parent = ::getpid();
        const pid_t pid = ::fork();
        if (pid == 0) { // only async-signal-safe calls from here to exec
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) {
                ::_exit(127); // the test is gone already
            }
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
            if (::chdir("/") != 0) {
                ::_exit(127);
            }
            ::execv(args[0], const_cast<char* const*>(args.data()));
            ::_exit(127);
        }
        return pid;
    }

    // Whether a port is listening, seen in the kernel's table rather than by
    // connecting: a connection would make ser2net take the device, and it
    // lets it go only a while after the connection closes.
    static bool Listening(int port) {
        std::ifstream table("/proc/net/tcp");
        std::string line;
        char wanted[16];
        std::snprintf(wanted, sizeof wanted, ":%04X", port);
        while (std::getline(table, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            if (local.size() > 5 && local.compare(local.size() - 5, 5, wanted) == 0 && state == "0A") {
                return true;
            }
        }
        return false;
    }

    Pty pty_;
    std::string config_;
    int rfc2217_ = 0, raw_ = 0;
    pid_t pid_ = -1;
};

} // namespace lintrel::test
