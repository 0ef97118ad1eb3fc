// SPDX-License-Identifier: GPL-3.0-or-later
// The console program itself: scripts against a board at the far end of a
// pty (and through ser2net), each failure's exit status, the console mode on
// a terminal of its own, and a service that logs across rotations and an
// unplugged device.
#include "../support/Patience.h"
#include "../support/Pty.h"
#include "../support/Ser2net.h"
#include "../support/XmodemReceiver.h"
#include "../support/posix/Child.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <thread>

namespace lintrel::test {
namespace {

namespace fs = std::filesystem;

// A folder of the test's own, gone with it.
struct TempDir {
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "lintrel-cli-XXXXXX").string();
        Path = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(Path, ignored);
    }
    fs::path Path;
};

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

// A board at the far end of a pty: each line it gets (ended by CR) is
// answered as a boot loader would, and then its prompt.
class Board {
public:
    Board(Pty& pty, std::map<std::string, std::string> answers, std::string prompt = "=> ")
        : pty_(pty), answers_(std::move(answers)), prompt_(std::move(prompt)),
          thread_([this](std::stop_token stop) { Serve(stop); }) {}

    std::string Received() {
        std::lock_guard lock(mutex_);
        return received_;
    }

private:
    void Serve(std::stop_token stop) {
        std::string line;
        while (!stop.stop_requested()) {
            pollfd p{pty_.Master(), POLLIN, 0};
            ::poll(&p, 1, 50);
            char buffer[512];
            const ssize_t n = ::read(pty_.Master(), buffer, sizeof buffer);
            for (ssize_t i = 0; i < n; ++i) {
                {
                    std::lock_guard lock(mutex_);
                    received_ += buffer[i];
                }
                if (buffer[i] != '\r') {
                    line += buffer[i];
                    continue;
                }
                const auto answer = answers_.find(line);
                pty_.Send((answer == answers_.end() ? std::string() : answer->second) + prompt_, stop);
                line.clear();
            }
        }
    }

    Pty& pty_;
    std::map<std::string, std::string> answers_;
    std::string prompt_;
    std::mutex mutex_;
    std::string received_;
    std::jthread thread_;
};

struct Finished {
    std::optional<int> Status;
    std::string Output; // standard output and error
};

Finished RunCli(const std::vector<std::string>& args, const fs::path& folder) {
    std::vector<std::string> all{LINTREL_CLI};
    all.insert(all.end(), args.begin(), args.end());
    const fs::path output = folder / "output.txt";
    Finished run;
    {
        Child child(all, {}, output.string());
        run.Status = child.Wait();
    }
    run.Output = ReadFile(output);
    return run;
}

TEST(CliProgram, AScriptWaitsForThePromptSendsACommandAndExpectsItsAnswer) {
    const std::vector<std::string> script = {
        "--timeout", "60", "--send-escapes", "\\r",     "--expect", "=> $",
        "--ending",  "cr", "--send",         "version", "--expect", "^U-Boot (\\d+)\\.\\d+",
        "--expect",  "=> "};
    const std::map<std::string, std::string> answers = {{"version", "\r\nU-Boot 2027.01\r\n"}};
    TempDir dir;
    {
        SCOPED_TRACE("a pty");
        Pty pty;
        Board board(pty, answers);
        std::vector<std::string> args{pty.Path(), "--baud", "115200 8N1"};
        args.insert(args.end(), script.begin(), script.end());
        const Finished run = RunCli(args, dir.Path);
        EXPECT_EQ(run.Status, 0) << run.Output;
        EXPECT_EQ(board.Received(), "\rversion\r");
        EXPECT_NE(run.Output.find("U-Boot 2027.01"), std::string::npos) << run.Output; // shown as it came
    }
    Ser2net ser2net;
    if (!ser2net.Running()) {
        GTEST_SKIP() << "ser2net is not installed";
    }
    Board board(ser2net.Device(), answers);
    for (const std::string& port : {ser2net.Rfc2217(), ser2net.Raw()}) {
        SCOPED_TRACE(port);
        std::vector<std::string> args{port};
        args.insert(args.end(), script.begin(), script.end());
        const Finished run = RunCli(args, dir.Path);
        EXPECT_EQ(run.Status, 0) << run.Output;
    }
    EXPECT_EQ(board.Received(), "\rversion\r\rversion\r");
}

TEST(CliProgram, WhatAScriptSendsLastGoesOutBeforeItEnds) {
    TempDir dir;
    Pty pty;
    const Finished run =
        RunCli({pty.Path(), "--ending", "lf", "--send", "reboot", "--send", "now"}, dir.Path);
    EXPECT_EQ(run.Status, 0) << run.Output;
    EXPECT_EQ(pty.Receive(11), "reboot\nnow\n");
}

TEST(CliProgram, AScriptSendsAFileByYmodemToABootLoader) {
    TempDir dir;
    std::string image;
    for (int i = 0; i < 5000; ++i) {
        image += static_cast<char>((i * 7919) >> 3);
    }
    std::ofstream(dir.Path / "image.bin", std::ios::binary) << image;
    Pty pty;
    XmodemReceiver receiver(ReceiverScript{true, true, {}, {}, {}, 0});
    // The boot loader: "loady" makes it ask for a file (C, again each second until blocks come).
    std::jthread loader([&](std::stop_token stop) {
        std::string line;
        bool receiving = false, blocks = false;
        auto lastAsk = std::chrono::steady_clock::now();
        while (!stop.stop_requested() && !receiver.Done) {
            pollfd p{pty.Master(), POLLIN, 0};
            ::poll(&p, 1, 50);
            char buffer[2048];
            const ssize_t n = ::read(pty.Master(), buffer, sizeof buffer);
            if (receiving) {
                if (n > 0) {
                    blocks = true;
                    pty.Send(receiver.Feed(std::string_view(buffer, static_cast<std::size_t>(n))), stop);
                } else if (!blocks && std::chrono::steady_clock::now() - lastAsk > std::chrono::seconds(1)) {
                    pty.Send(receiver.Start(), stop);
                    lastAsk = std::chrono::steady_clock::now();
                }
                continue;
            }
            line.append(buffer, static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
            if (line.find("loady\r") != std::string::npos) {
                pty.Send("## Ready for binary (ymodem) download\r\n", stop);
                pty.Send(receiver.Start(), stop);
                receiving = true;
                lastAsk = std::chrono::steady_clock::now();
            }
        }
        pty.Send("## Total Size = " + std::to_string(image.size()) + "\r\n=> ", stop);
    });
    const Finished run = RunCli({pty.Path(), "--baud", "115200", "--timeout", "60", "--send-escapes",
                                 "loady\\r", "--expect", "Ready for binary", "--send-ymodem",
                                 (dir.Path / "image.bin").string(), "--expect", "Total Size = 5000"},
                                dir.Path);
    EXPECT_EQ(run.Status, 0) << run.Output;
    loader.request_stop();
    loader.join(); // the receiver is the loader's until then
    EXPECT_TRUE(receiver.Data.substr(0, image.size()) == image) << receiver.Data.size();
    EXPECT_NE(receiver.Header.find("image.bin"), std::string::npos);
}

TEST(CliProgram, EachFailureHasItsOwnStatusAndSaysWhy) {
    TempDir dir;
    Pty pty;
    std::ofstream(dir.Path / "bad.txt") << "send hello\nexpect\n";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string says;
    };
    const std::vector<Case> cases = {
        {"an expect that times out",
         {pty.Path(), "--send", "x", "--timeout", "300ms", "--expect", "NEVER"},
         1,
         "Timed out after 300 ms waiting for 'NEVER'"},
        {"a wrong line", {pty.Path(), "--baud", "9600 9N1", "--send", "x"}, 2, "data bits"},
        {"a wrong script",
         {pty.Path(), "--script", (dir.Path / "bad.txt").string()},
         2,
         "bad.txt line 2: 'expect' needs an argument"},
        {"an unknown option", {pty.Path(), "--frobnicate"}, 2, "Unknown option 'frobnicate'"},
        {"no such port", {"/dev/lintrel-no-such-port", "--send", "x"}, 3, "/dev/lintrel-no-such-port"},
        {"no such file to send",
         {pty.Path(), "--send", "x", "--send-ymodem", (dir.Path / "none.bin").string()},
         2,
         "Cannot read " + (dir.Path / "none.bin").string() + ": no such file"},
        {"a receiver that never asks for the file",
         {pty.Path(), "--timeout", "1", "--send-xmodem", (dir.Path / "bad.txt").string()},
         4,
         "No receiver answered within 1 s"},
        {"a log that cannot be written",
         {pty.Path(), "--log", (dir.Path / "no/such/folder.txt").string(), "--send", "x"},
         5,
         "The log cannot write"},

    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Finished run = RunCli(c.args, dir.Path);
        EXPECT_EQ(run.Status, c.status) << run.Output;
        EXPECT_NE(run.Output.find(c.says), std::string::npos) << run.Output;
    }

    // Unplugged while an expect waits, and not back in its time: the cable, not the board.
    auto device = std::make_unique<Pty>();
    const fs::path link = dir.Path / "board-port";
    fs::create_symlink(device->Path(), link);
    const fs::path output = dir.Path / "lost.txt";
    Child child({LINTREL_CLI, link.string(), "--timeout", "2", "--expect", "NEVER"}, {}, output.string());
    ASSERT_TRUE(Eventually([&] { return ReadFile(output).find("Open: ") != std::string::npos; }))
        << ReadFile(output);
    device.reset();
    EXPECT_EQ(child.Wait(), 3) << ReadFile(output);
    EXPECT_NE(ReadFile(output).find("The port was lost and is not back"), std::string::npos)
        << ReadFile(output);
}

// The program on a terminal of its own, as a user at a console runs it.
class ConsoleChild {
public:
    explicit ConsoleChild(std::vector<std::string> args) {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
            throw std::runtime_error("no pty");
        }
        slave_ = ::ptsname(master_);
        std::vector<char*> argv;
        args.insert(args.begin(), LINTREL_CLI);
        for (std::string& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != parent || ::setsid() < 0) {
                ::_exit(127);
            }
            const int tty = ::open(slave_.c_str(), O_RDWR); // the session's controlling terminal
            if (tty < 0 || ::ioctl(tty, TIOCSCTTY, 0) != 0) {
                ::_exit(127);
            }
            ::dup2(tty, 0);
            ::dup2(tty, 1);
            ::dup2(tty, 2);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    }
    ~ConsoleChild() {
        if (pid_ > 0 && !Exited()) {
            ::kill(pid_, SIGTERM);
            if (!Eventually([&] { return Exited(); })) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
            }
        }
        if (master_ >= 0) {
            ::close(master_);
        }
    }
    ConsoleChild(const ConsoleChild&) = delete;
    ConsoleChild& operator=(const ConsoleChild&) = delete;

    void Type(const std::string& keys) {
        ASSERT_EQ(::write(master_, keys.data(), keys.size()), ssize_t(keys.size()));
    }
    // Reads what the program shows until `text` is among it; all shown since the last call.
    bool Shows(const std::string& text) {
        return Eventually([&] {
            char buffer[4096];
            ssize_t n;
            while ((n = ::read(master_, buffer, sizeof buffer)) > 0) {
                shown_.append(buffer, static_cast<std::size_t>(n));
            }
            return shown_.find(text) != std::string::npos;
        });
    }
    const std::string& Shown() const { return shown_; }
    // The terminal goes away, as when an SSH session drops.
    void CloseTerminal() {
        ::close(master_);
        master_ = -1;
    }
    std::optional<int> Wait() {
        if (!Eventually([&] {
                Shows(""); // keep the terminal drained
                return Exited();
            })) {
            return std::nullopt;
        }
        return WIFEXITED(status_) ? std::optional<int>(WEXITSTATUS(status_)) : std::nullopt;
    }
    // Whether the terminal is back as it was: lines edited and echoed.
    bool TerminalRestored() const {
        termios tio{};
        const int fd = ::open(slave_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        const bool ok =
            fd >= 0 && ::tcgetattr(fd, &tio) == 0 && (tio.c_lflag & ICANON) && (tio.c_lflag & ECHO);
        if (fd >= 0) {
            ::close(fd);
        }
        return ok;
    }

private:
    bool Exited() {
        if (!exited_ && ::waitpid(pid_, &status_, WNOHANG) == pid_) {
            exited_ = true;
        }
        return exited_;
    }
    int master_ = -1;
    std::string slave_;
    pid_t pid_ = -1;
    int status_ = 0;
    bool exited_ = false;
    std::string shown_;
};

TEST(CliProgram, TheConsoleSendsKeysShowsWhatComesAndTakesCommands) {
    Pty device;
    ConsoleChild console({device.Path(), "--baud", "115200"});
    ASSERT_TRUE(console.Shows("Ctrl+T ? lists the commands")) << console.Shown();
    // Keys as a terminal sends them, as the window's key map sends them on.
    console.Type("ls\r\x7F\x1BOA");
    EXPECT_EQ(device.Receive(7), "ls\r\x08\x1B[A");
    // What comes passes as it is, escape sequences and all.
    device.Send("\x1B[32mok\x1B[0m\r\n");
    EXPECT_TRUE(console.Shows("\x1B[32mok\x1B[0m\r\n")) << console.Shown();
    console.Type("\x14h");
    ASSERT_TRUE(console.Shows("Hex view on"));
    device.Send("AB");
    EXPECT_TRUE(console.Shows("41 42 ")) << console.Shown();
    console.Type("\x14l");
    EXPECT_TRUE(console.Shows("115200 8N1")) << console.Shown();
    console.Type("\x14\x14"); // twice: the key itself goes
    EXPECT_EQ(device.Receive(1), "\x14");
    console.Type("\x14q");
    EXPECT_EQ(console.Wait(), 0) << console.Shown();
    EXPECT_TRUE(console.TerminalRestored());

    // A terminal that goes away ends the program as a hang-up does, not as a quit.
    ConsoleChild dropped({device.Path()});
    ASSERT_TRUE(dropped.Shows("? lists the commands")) << dropped.Shown();
    dropped.CloseTerminal();
    EXPECT_EQ(dropped.Wait(), 128 + SIGHUP);
}

TEST(CliProgram, AServiceLogsEveryByteAcrossRotationsAndAnUnpluggedDevice) {
    TempDir dir;
    const fs::path link = dir.Path / "board-port";
    auto first = std::make_unique<Pty>();
    fs::create_symlink(first->Path(), link);
    const fs::path output = dir.Path / "output.txt";
    std::string sent;
    for (int i = 0; sent.size() < (1 << 20); ++i) {
        sent += "line " + std::to_string(i) + " " +
                std::string(static_cast<std::size_t>(i % 61), static_cast<char>('a' + i % 26)) + "\r\n";
    }
    const std::size_t half = sent.size() / 2;
    const auto logged = [&] {
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(dir.Path)) {
            if (entry.path().filename().string().starts_with("board-20")) {
                files.push_back(entry.path());
            }
        }
        std::sort(files.begin(), files.end());
        std::string all;
        for (const fs::path& f : files) {
            all += ReadFile(f);
        }
        return std::pair{all, files.size()};
    };
    Child child({LINTREL_CLI, link.string(), "--baud", "115200", "--quiet", "--log",
                 (dir.Path / "board.bin").string(), "--raw", "--rotate-size", "64k"},
                {}, output.string());
    ASSERT_TRUE(Eventually([&] { return ReadFile(output).find("Open: ") != std::string::npos; }))
        << ReadFile(output);
    first->Send(sent.substr(0, half));
    ASSERT_TRUE(Eventually([&] { return logged().first.size() >= half; })) << logged().first.size();
    // Unplugged: the device comes back as a new pty under the same link.
    first.reset();
    ASSERT_TRUE(Eventually([&] { return ReadFile(output).find("waiting") != std::string::npos; }))
        << ReadFile(output);
    Pty second;
    fs::create_symlink(second.Path(), dir.Path / "new-link");
    fs::rename(dir.Path / "new-link", link);
    ASSERT_TRUE(Eventually([&] { return ReadFile(output).find("Reconnected") != std::string::npos; }))
        << ReadFile(output);
    second.Send(sent.substr(half));
    ASSERT_TRUE(Eventually([&] { return logged().first.size() >= sent.size(); })) << logged().first.size();
    ::kill(child.Pid(), SIGTERM);
    EXPECT_EQ(child.Wait(), 128 + SIGTERM);
    const auto [all, files] = logged();
    EXPECT_TRUE(all == sent) << "logged " << all.size() << " of " << sent.size();
    EXPECT_GE(files, sent.size() / (64 << 10));
    EXPECT_NE(ReadFile(output).find("Ended by signal 15"), std::string::npos) << ReadFile(output);
}

} // namespace
} // namespace lintrel::test
