// SPDX-License-Identifier: GPL-3.0-or-later
// The console program: one terminal core bound to the process's console.
// It runs the steps of a script and ends with their status, or connects
// the console to the port (keys in, bytes out, the escape key's commands),
// or, with no terminal for input, logs the port until it is asked to end.
#pragma once

#include "cli/Console.h"
#include "cli/ConsoleKeys.h"
#include "cli/ConsoleView.h"
#include "cli/EventLoop.h"
#include "cli/LogFiles.h"
#include "cli/Options.h"
#include "terminal/Terminal.h"

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace lintrel::cli {

// How the program ends, as a shell sees it.
enum ExitStatus : int {
    kDone = 0,
    kTimedOut = 1,
    kBadInput = 2,
    kPortError = 3,
    kTransferFailed = 4,
    kLogFailed = 5,
};

// What the runner takes from the system; tests replace any of it.
struct RunnerServices {
    std::shared_ptr<serial::DeviceLayer> Devices;
    std::shared_ptr<terminal::PortSource> Ports;
    terminal::AutoSaveControl::Opener OpenLogFile;
    std::function<std::chrono::system_clock::time_point()> Now;
    std::function<bool(std::time_t, std::tm&)> LocalTime;
    std::function<bool(const std::string&)> IsPseudoTerminal;
    std::function<std::string(const std::string&)> PtyLinkIdentity;
    std::function<std::string(const std::string&)> AccessHint;
    static RunnerServices System();
};

class Runner {
public:
    Runner(Console& console, CliOptions options, std::vector<Step> steps, RunnerServices services);
    ~Runner();
    Runner(const Runner&) = delete;
    Runner& operator=(const Runner&) = delete;

    int Run();

    // How long a lone Escape waits for the rest of a key's sequence.
    static constexpr std::chrono::milliseconds kKeyQuiet{30};
    // How long the end waits for what was sent to leave.
    static constexpr std::chrono::milliseconds kDrainLimit{5000};
    // How long a step that needs the port waits for it to open (or come back).
    static constexpr std::chrono::milliseconds kOpenWait{10'000};
    // The log in memory is emptied past this size; the files keep all of it.
    static constexpr std::uint64_t kKeptInMemory = 8 << 20;

private:
    enum class Mode { Script, Console, Service };
    int RunSteps();
    int RunConsole();
    int RunStep(const Step& step);
    // Runs the loop until `done`, an end of the program, or the time-out: false unless `done`.
    bool Await(const std::function<bool()>& done, std::chrono::milliseconds timeout);
    bool WaitOpen(std::chrono::milliseconds timeout);
    bool WaitDrained(std::chrono::milliseconds timeout);
    void End(int status, const std::string& why = {});

    void Received(std::string_view bytes, std::chrono::system_clock::time_point at);
    void Typed(const std::string& input);
    void Command(char key);
    void Show(const std::string& bytes);
    void Say(const std::string& line);
    void ToggleLog();
    // Raw: the bytes as they came; timed: the text with a time on each line.
    bool StartLog(const std::string& path, bool raw, bool timed);
    std::string LineState() const;
    std::string Stamp(std::chrono::system_clock::time_point at) const;

    Console& console_;
    CliOptions options_;
    std::vector<Step> steps_;
    RunnerServices services_;
    Mode mode_ = Mode::Script;
    EventLoop loop_;
    EventLoop::Timer retry_;
    EventLoop::Timer senderWake_;
    EventLoop::Timer work_;
    EventLoop::Timer keyQuiet_;
    std::unique_ptr<terminal::Terminal> terminal_;
    std::unique_ptr<LogFiles> logs_;
    ConsoleView view_;
    ConsoleKeys keys_;
    std::optional<int> end_; // the program ends with this status
    bool closing_ = false;   // the port is closed on purpose
    bool drained_ = true;    // nothing sent waits to leave
    std::optional<terminal::TransferEnd> transferEnd_;
    std::string expectBuffer_; // what came since the last match
    bool expectGrew_ = false;
    bool trimPosted_ = false;
    std::set<std::string> lossSaid_; // what was said since the port last opened
    int progressShown_ = -1;         // the tenth of a file said last
    std::optional<std::uint32_t> inputs_;
    std::optional<bool> dtr_, rts_;
    std::chrono::system_clock::time_point lastAt_{};
    std::string logPath_; // where the escape key's log command writes
};

// The last bytes an expect looks at: a match is looked for in these.
inline constexpr std::size_t kExpectWindow = 8192;

} // namespace lintrel::cli
