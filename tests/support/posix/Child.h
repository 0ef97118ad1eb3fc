// SPDX-License-Identifier: GPL-3.0-or-later
// A program a test starts, on POSIX: it lives no longer than the test (it is
// sent SIGTERM however the test ends, a time-out's kill included), and ends
// with its object.
#pragma once

#include "tests/support/Patience.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <optional>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace lintrel::test {

class Child {
public:
    // `env`: variables set (or, with an empty value, removed) on top of the
    // test's own; standard output and errors go to `output`, if named.
    // `keep`: a descriptor the program inherits as it is.
    Child(std::vector<std::string> args, const std::map<std::string, std::string>& env,
          const std::string& output = "", int keep = -1) {
        std::map<std::string, std::string> all;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            const auto equals = entry.find('=');
            if (equals != std::string::npos) {
                all[entry.substr(0, equals)] = entry.substr(equals + 1);
            }
        }
        for (const auto& [name, value] : env) {
            if (value.empty()) {
                all.erase(name);
            } else {
                all[name] = value;
            }
        }
        std::vector<std::string> entries;
        for (const auto& [name, value] : all) {
            entries.push_back(name + "=" + value);
        }
        // Everything the child needs is made before fork: after it, only
        // async-signal-safe calls until exec.
        std::vector<char*> argv, envp;
        for (std::string& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        for (std::string& e : entries) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        const int out = ::open(output.empty() ? "/dev/null" : output.c_str(),
                               O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != parent || out < 0 || in < 0) {
                ::_exit(127); // the test is gone already
            }
            ::dup2(in, 0);
            ::dup2(out, 1);
            ::dup2(out, 2);
            if (keep >= 0) {
                ::fcntl(keep, F_SETFD, 0);
            }
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        if (out >= 0) {
            ::close(out);
        }
        if (in >= 0) {
            ::close(in);
        }
    }
    ~Child() {
        if (pid_ > 0 && !Exited()) {
            // Asked first, so that it can clean up after itself (an X server's lock file).
            ::kill(pid_, SIGTERM);
            if (!Wait(kPatience)) {
                ::kill(pid_, SIGKILL);
            }
        }
        if (pid_ > 0 && !status_) {
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t Pid() const { return pid_; }

    // Whether it has ended; its status is then kept.
    bool Exited() {
        if (!status_ && pid_ > 0) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                status_ = status;
            }
        }
        return status_.has_value() || pid_ <= 0;
    }
    // Waits for it to end; its exit status then (127: it could not be
    // started), or nothing if it still runs or a signal ended it.
    std::optional<int> Wait(std::chrono::milliseconds timeout = kPatience) {
        if (!Eventually([&] { return Exited(); }, timeout) || !status_ || !WIFEXITED(*status_)) {
            return std::nullopt;
        }
        return WEXITSTATUS(*status_);
    }

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

} // namespace lintrel::test
