// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/Runner.h"

#include "terminal/log/LineClock.h"
#include "terminal/log/Render.h"
#include "terminal/ports/PortList.h"
#include "terminal/session/PortClaims.h"
#include "terminal/system/LogFileSystem.h"
#include "terminal/text/LocaleText.h"

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace lintrel::cli {

using namespace std::chrono_literals;
using terminal::LogChange;
using terminal::SessionState;
using terminal::StatusKind;

namespace {

// Time-outs shown as people write them: "10 s", "1.5 s", "250 ms".
std::string Seconds(std::chrono::milliseconds ms) {
    if (ms.count() < 1000) {
        return std::to_string(ms.count()) + " ms";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%g s", static_cast<double>(ms.count()) / 1000.0);
    return text;
}

// What came, for a message: printable ASCII as it is, the rest as \xHH.
std::string Quoted(std::string_view bytes) {
    std::string out;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (b < 32 || b >= 127) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", b);
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

// Times as the console shows them: 24 hours, each with its leading zero.
terminal::LocaleSettings Locale() {
    terminal::LocaleSettings locale;
    locale.LeadingHourZero = true;
    return locale;
}

constexpr const char* kCommandHelp =
    "q quit, b send a break, d DTR on/off, r RTS on/off, l the line's state, h hex view on/off, "
    "t a time on each line on/off, s start/stop the log; the command key twice sends it";

} // namespace

RunnerServices RunnerServices::System() {
    RunnerServices s;
    s.Devices = serial::NativeDeviceLayer();
    s.Ports = terminal::SystemPortSource();
    s.OpenLogFile = terminal::OpenAppendFile;
    s.Now = [] { return std::chrono::system_clock::now(); };
    s.LocalTime = terminal::LocalCalendarTime;
    s.IsPseudoTerminal = terminal::IsPseudoTerminal;
    s.PtyLinkIdentity = terminal::PtyLinkIdentity;
    s.AccessHint = terminal::AccessHint;
    return s;
}

Runner::Runner(Console& console, CliOptions options, std::vector<Step> steps, RunnerServices services)
    : console_(console), options_(std::move(options)), steps_(std::move(steps)),
      services_(std::move(services)), retry_(loop_, [this] { terminal_->Connection().RetryTick(); }),
      senderWake_(loop_, [this] { terminal_->Transmitter().Tick(); }), work_(loop_,
                                                                             [this] {
                                                                                 if (!terminal_->Work(8ms)) {
                                                                                     work_.Stop();
                                                                                 }
                                                                             }),
      keyQuiet_(loop_,
                [this] {
                    for (const KeyAction& a : keys_.Flush()) {
                        if (!terminal_->Send(a.Bytes)) {
                            Say("Not sent: the port is not open");
                        }
                    }
                }),
      keys_(options_.Escape, options_.Keys) {
    terminal::TerminalServices core;
    core.Devices = services_.Devices;
    core.Connection.Ports = services_.Ports;
    core.Connection.TimeText = [this] {
        std::tm local{};
        services_.LocalTime(std::chrono::system_clock::to_time_t(services_.Now()), local);
        return terminal::TimeText(Locale(), {local.tm_hour, local.tm_min, local.tm_sec});
    };
    core.Connection.AccessHint = services_.AccessHint;
    core.Connection.IsPseudoTerminal = services_.IsPseudoTerminal;
    core.Connection.PtyLinkIdentity = services_.PtyLinkIdentity;
    core.Connection.RetryTimer = [this](bool run) {
        if (run && !retry_.Active()) {
            retry_.Start(std::chrono::milliseconds(terminal::Session::kRetryMs), true);
        } else if (!run) {
            retry_.Stop();
        }
    };
    core.OpenLogFile = services_.OpenLogFile;
    core.Post = [this](std::function<void()> later) { loop_.Post(std::move(later)); };
    core.SenderTimer = [this](std::uint32_t ms) {
        if (ms == 0) {
            senderWake_.Stop();
        } else {
            senderWake_.Start(std::chrono::milliseconds(ms));
        }
    };
    core.WorkDue = [this] {
        if (!work_.Active()) {
            work_.Start(0ms, true);
        }
    };
    core.ClockHeader = [this] {
        std::tm local{};
        services_.LocalTime(std::chrono::system_clock::to_time_t(services_.Now()), local);
        const terminal::LocaleSettings locale = Locale();
        return terminal::ClockHeader(terminal::DateText(locale, {local.tm_year + 1900, local.tm_mon + 1,
                                                                 local.tm_mday, local.tm_wday}),
                                     terminal::TimeText(locale, {local.tm_hour, local.tm_min, local.tm_sec}));
    };
    core.MsOfDay = terminal::LocalMsOfDay;
    core.Now = services_.Now;
    terminal_ = std::make_unique<terminal::Terminal>(loop_, std::move(core));
    terminal_->SetLineTimes(options_.Timestamps);

    LogFiles::Services files{services_.OpenLogFile,
                             [this](std::function<void()> later) { loop_.Post(std::move(later)); },
                             services_.Now, services_.LocalTime};
    logs_ = std::make_unique<LogFiles>(*terminal_, std::move(files));
    logs_->OnStatus = [this](const std::string& text, StatusKind) { Say(text); };
    logs_->OnFailed = [this](const std::string&) {
        if (mode_ != Mode::Console) {
            End(kLogFailed); // a service or a test bench must not run on without its log
        }
    };

    terminal_->OnLogBytes = [this](std::string_view bytes, std::chrono::system_clock::time_point at) {
        Received(bytes, at);
    };
    terminal_->OnLogChanged = [this](const LogChange& change) {
        logs_->LogChanged(change, Stamp(lastAt_));
        if (change.What == LogChange::Kind::Appended && terminal_->Log().Store().Size() > kKeptInMemory &&
            !trimPosted_) {
            // Emptied between events, not inside the log's own change.
            trimPosted_ = true;
            loop_.Post([this] {
                trimPosted_ = false;
                logs_->BeforeClear();
                terminal_->ClearLog();
                logs_->AfterClear();
            });
        }
    };

    terminal::Session& session = terminal_->Connection();
    session.OnStatus = [this](const std::string& text, StatusKind) {
        // On standard error (--quiet keeps only what comes off standard output). While a
        // lost port is tried again and again, what each try says is said once.
        if (!lossSaid_.insert(text).second) {
            return;
        }
        Say(text);
    };
    session.OnStarted = [this, started = std::move(session.OnStarted)] {
        started(); // the terminal's own: the log goes on, the counts start
        lossSaid_.clear();
    };
    session.OnActive = [this](bool active) {
        if (!active && !closing_) {
            End(kPortError); // closed for good (the status said why): nothing to talk to
        }
    };
    session.OnInputs = [this](std::optional<std::uint32_t> inputs) { inputs_ = inputs; };
    session.OnOutputs = [this](std::optional<bool> dtr, std::optional<bool> rts, bool) {
        dtr_ = dtr;
        rts_ = rts;
    };
    terminal::Sender& sender = terminal_->Transmitter();
    sender.OnFinished = [this](const terminal::TransferEnd& end) { transferEnd_ = end; };
    sender.OnProgress = [this] {
        const terminal::Transfer* t = terminal_->Transmitter().Current();
        if (t == nullptr || t->Total() == 0) {
            return;
        }
        const int tenth = static_cast<int>(t->Done() * 10 / t->Total());
        if (tenth != progressShown_) {
            progressShown_ = tenth;
            Say("Sent " + std::to_string(tenth * 10) + " % of the file");
        }
    };
    console_.OnEndRequest([this](int signal) {
        loop_.Post([this, signal] { End(128 + signal, "Ended by signal " + std::to_string(signal)); });
    });
}

Runner::~Runner() {
    console_.StopReading();
    console_.OnEndRequest({});
    console_.LeaveRawMode();
    logs_.reset();
    terminal_.reset(); // completes the files
}

std::string Runner::Stamp(std::chrono::system_clock::time_point at) const {
    return terminal::LineTimeText(Locale(), terminal::LocalMsOfDay(at));
}

void Runner::Say(const std::string& line) {
    if (mode_ == Mode::Console) {
        console_.Write(view_.EndLine());
    }
    console_.Say(line);
}

void Runner::End(int status, const std::string& why) {
    if (end_) {
        return; // the first reason is the one
    }
    end_ = status;
    if (!why.empty()) {
        Say(why);
    }
}

bool Runner::Await(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    // A time-out of max() is none (and would not fit the loop's clock).
    const EventLoop::Clock::duration limit = timeout == std::chrono::milliseconds::max()
                                                 ? EventLoop::Clock::duration::max()
                                                 : EventLoop::Clock::duration(timeout);
    loop_.RunUntil([&] { return end_.has_value() || done(); }, limit);
    return !end_ && done();
}

bool Runner::WaitOpen(std::chrono::milliseconds timeout) {
    return Await([this] { return terminal_->Connection().State() == SessionState::Open; }, timeout);
}

bool Runner::WaitDrained(std::chrono::milliseconds timeout) {
    // The writer's notice that its queue is empty wakes the loop to look again.
    terminal::Session& session = terminal_->Connection();
    if (session.State() == SessionState::Open) {
        session.Comm().DrainOutput(); // written to the device is not yet on the line
    }
    return Await([&] { return session.Comm().OutputIdle() || session.State() != SessionState::Open; },
                 timeout);
}

void Runner::Show(const std::string& bytes) {
    if (!options_.Quiet && !bytes.empty() && !console_.Write(bytes)) {
        End(128 + 13, "Standard output was closed"); // as SIGPIPE ends a program writing to a closed pipe
    }
}

void Runner::Received(std::string_view bytes, std::chrono::system_clock::time_point at) {
    lastAt_ = at;
    logs_->BeforeChunk(at);
    if (!options_.Quiet) {
        Show(view_.Show(bytes, view_.Times() ? Stamp(at) : std::string()));
    }
    if (mode_ == Mode::Script) {
        expectBuffer_ += bytes;
        if (expectBuffer_.size() > kExpectWindow) {
            expectBuffer_.erase(0, expectBuffer_.size() - kExpectWindow);
        }
        expectGrew_ = true;
    }
}

int Runner::Run() {
    if (options_.Scripted()) {
        mode_ = Mode::Script;
    } else if (console_.InputIsTerminal()) {
        mode_ = Mode::Console;
    } else {
        mode_ = Mode::Service;
    }
    // A file to send that cannot be read is a mistake in the script: found before anything is sent.
    for (const Step& step : steps_) {
        if (const auto* file = std::get_if<SendFileStep>(&step);
            file && !std::ifstream(file->Path, std::ios::binary)) {
            std::error_code error;
            const bool there = std::filesystem::exists(file->Path, error);
            Say("Cannot read " + file->Path + ": " +
                (there ? "permission denied, or not a file" : "no such file"));
            return kBadInput;
        }
    }
    view_.SetHex(options_.Hex);
    view_.SetTimes(options_.Timestamps);
    logPath_ = options_.LogPath;
    if (!options_.LogPath.empty()) {
        if (!StartLog(options_.LogPath, options_.Raw, options_.Timestamps)) {
            return kLogFailed; // the status said why
        }
    }
    try {
        terminal_->Connection().OpenPressed(options_.Port, options_.Line);
    } catch (const std::exception&) {
        return kPortError; // the status said which port and why
    }
    int status = kDone;
    switch (mode_) {
    case Mode::Script:
        status = RunSteps();
        break;
    case Mode::Console:
        status = RunConsole();
        break;
    case Mode::Service:
        loop_.RunUntil([this] { return end_.has_value(); });
        status = *end_;
        break;
    }
    if (!end_ || *end_ < 128) {
        WaitDrained(kDrainLimit); // what was sent leaves before the port closes
    }
    console_.StopReading();
    closing_ = true;
    terminal_->Connection().ClosePressed();
    // What the reader took before it stopped is still queued: the log gets it before it ends.
    loop_.RunUntil([this] { return loop_.Idle(); }, std::chrono::seconds(2));
    logs_->End();
    return status;
}

int Runner::RunSteps() {
    for (const Step& step : steps_) {
        const int status = RunStep(step);
        if (end_) {
            return *end_;
        }
        if (status != kDone) {
            return status;
        }
    }
    return kDone;
}

int Runner::RunStep(const Step& step) {
    const auto portError = [this](const std::string& why) {
        End(kPortError, why);
        return kPortError;
    };
    const auto open = [this](std::chrono::milliseconds timeout) {
        if (WaitOpen(timeout)) {
            return true;
        }
        if (!end_) {
            End(kPortError, "The port did not open within " + Seconds(timeout));
        }
        return false;
    };
    if (const auto* send = std::get_if<SendStep>(&step)) {
        if (!open(kOpenWait)) {
            return kPortError;
        }
        if (!terminal_->Send(send->Bytes)) {
            return portError("Not sent: the port is not open");
        }
        return kDone;
    }
    if (const auto* expect = std::get_if<ExpectStep>(&step)) {
        std::smatch match;
        bool found = false;
        expectGrew_ = true;
        Await(
            [&] {
                if (expectGrew_) {
                    expectGrew_ = false;
                    found = std::regex_search(expectBuffer_, match, expect->Regex);
                }
                return found;
            },
            expect->Timeout);
        if (end_) {
            return *end_;
        }
        if (!found && terminal_->Connection().State() != SessionState::Open) {
            End(kPortError, "The port was lost and is not back: '" + expect->Pattern + "' was waited for " +
                                Seconds(expect->Timeout));
            return kPortError;
        }
        if (!found) {
            const std::size_t shown = std::min<std::size_t>(expectBuffer_.size(), 80);
            End(kTimedOut, "Timed out after " + Seconds(expect->Timeout) + " waiting for '" +
                               expect->Pattern + "'; the last bytes received: \"" +
                               Quoted(std::string_view(expectBuffer_).substr(expectBuffer_.size() - shown)) +
                               "\"");
            return kTimedOut;
        }
        expectBuffer_.erase(0, static_cast<std::size_t>(match.position(0) + match.length(0)));
        return kDone;
    }
    if (const auto* sleep = std::get_if<SleepStep>(&step)) {
        Await([] { return false; }, sleep->Time);
        return end_.value_or(kDone);
    }
    if (const auto* brk = std::get_if<BreakStep>(&step)) {
        if (!open(kOpenWait)) {
            return kPortError;
        }
        if (const std::string why = terminal_->Transmitter().Break(brk->Ms); !why.empty()) {
            return portError("No break: " + why);
        }
        return kDone;
    }
    if (const auto* line = std::get_if<LineStep>(&step)) {
        if (!open(kOpenWait)) {
            return kPortError;
        }
        WaitDrained(kDrainLimit); // the line changes after what was sent before it
        if (!terminal_->Connection().SetOutputLine(line->Dtr, line->Raised)) {
            return portError(""); // the status said why
        }
        return kDone;
    }
    if (const auto* baud = std::get_if<BaudStep>(&step)) {
        WaitDrained(kDrainLimit);
        try {
            terminal_->Connection().ChangeSettings(baud->Settings);
        } catch (const std::exception&) {
            return portError(""); // the status said why
        }
        return kDone;
    }
    if (const auto* log = std::get_if<LogStep>(&step)) {
        if (log->Path.empty()) {
            logs_->End();
            return kDone;
        }
        if (!StartLog(log->Path, log->Raw, options_.Timestamps)) {
            End(kLogFailed);
            return kLogFailed;
        }
        return kDone;
    }
    if (const auto* file = std::get_if<SendFileStep>(&step)) {
        if (!open(kOpenWait)) {
            return kPortError;
        }
        transferEnd_.reset();
        progressShown_ = -1;
        terminal::XmodemTimes times;
        times.StartMs = static_cast<std::uint32_t>(std::min<std::int64_t>(file->Timeout.count(), 0xFFFFFFFF));
        if (const std::string why = terminal_->Transmitter().SendFile(file->Path, file->Way, {}, times);
            !why.empty()) {
            End(kTransferFailed, why);
            return kTransferFailed;
        }
        Await([this] { return transferEnd_.has_value(); }, std::chrono::milliseconds::max());
        if (end_) {
            return *end_;
        }
        if (!transferEnd_->Ok) {
            End(kTransferFailed, transferEnd_->Message);
            return kTransferFailed;
        }
        Say(transferEnd_->Message);
        return kDone;
    }
    return kDone;
}

int Runner::RunConsole() {
    std::string error;
    if (!console_.EnterRawMode(error)) {
        Say("The terminal stays as it is (" + error + ")");
    }
    Say(EscapeName(options_.Escape) + " q quits, " + EscapeName(options_.Escape) + " ? lists the commands");
    console_.StartReading(
        [this](std::string bytes) { loop_.Post([this, bytes = std::move(bytes)] { Typed(bytes); }); });
    loop_.RunUntil([this] { return end_.has_value(); });
    console_.StopReading();
    console_.Write(view_.EndLine());
    console_.LeaveRawMode();
    return *end_;
}

void Runner::Typed(const std::string& input) {
    if (input.empty()) {
        End(128 + 1, "The terminal closed"); // as a hang-up: in raw mode Ctrl+D is a byte, not an end
        return;
    }
    keyQuiet_.Stop();
    for (const KeyAction& a : keys_.Feed(input)) {
        if (a.What == KeyAction::Kind::Command) {
            Command(a.Command);
        } else if (!terminal_->Send(a.Bytes)) {
            Say(terminal_->Transmitter().Transferring() ? terminal::Sender::kBusyText
                                                        : "Not sent: the port is not open");
        }
    }
    if (keys_.Holding()) {
        keyQuiet_.Start(kKeyQuiet);
    }
}

void Runner::Command(char key) {
    if (key >= 1 && key <= 26 && key != '\b' && key != '\t' && key != '\n' && key != '\r') {
        key = static_cast<char>('a' + key - 1); // the command's letter typed with Ctrl still held
    }
    terminal::Session& session = terminal_->Connection();
    switch (key) {
    case 'q':
        End(kDone);
        break;
    case 'b':
        if (const std::string why = terminal_->Transmitter().Break(250); !why.empty()) {
            Say("No break: " + why);
        } else {
            Say("Break sent");
        }
        break;
    case 'd':
    case 'r': {
        const bool dtr = key == 'd';
        const bool raised = !(dtr ? dtr_ : rts_).value_or(true);
        if (session.SetOutputLine(dtr, raised)) {
            Say(std::string(dtr ? "DTR " : "RTS ") + (raised ? "on" : "off"));
        }
        break;
    }
    case 'l':
        Say(LineState());
        break;
    case 'h':
        console_.Write(view_.SetHex(!view_.Hex()));
        Say(std::string("Hex view ") + (view_.Hex() ? "on" : "off"));
        break;
    case 't':
        console_.Write(view_.SetTimes(!view_.Times()));
        Say(std::string("A time on each line ") + (view_.Times() ? "on" : "off"));
        break;
    case 's':
        ToggleLog();
        break;
    case '?':
        Say(std::string("Commands, after ") + EscapeName(options_.Escape) + ": " + kCommandHelp);
        break;
    default:
        Say("Unknown command '" + Quoted(std::string(1, key)) + "': " + EscapeName(options_.Escape) +
            " ? lists them");
        break;
    }
}

bool Runner::StartLog(const std::string& path, bool raw, bool timed) {
    const auto kind = raw ? LogFiles::Kind::Raw : timed ? LogFiles::Kind::Timed : LogFiles::Kind::Text;
    return logs_->Start(path, kind, {options_.RotateBytes, options_.RotateDaily});
}

void Runner::ToggleLog() {
    if (logs_->Running()) {
        const std::string path = logs_->Path();
        logs_->End();
        Say("Log ended: " + path);
        return;
    }
    if (logPath_.empty()) {
        // A name of its own in the folder the program was started in.
        std::tm local{};
        services_.LocalTime(std::chrono::system_clock::to_time_t(services_.Now()), local);
        // The port's name, as a file's name can hold it ("rfc2217://host:2217" has slashes).
        std::string port = terminal::ShortPortName(options_.Port);
        for (char& c : port) {
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') {
                c = '-';
            }
        }
        logPath_ = DatedLogName("lintrel-" + port + ".txt", local, 0);
    }
    if (StartLog(logPath_, options_.Raw, view_.Times())) {
        Say("Logging to " + logs_->Path());
    }
}

std::string Runner::LineState() const {
    const terminal::Session& session = terminal_->Connection();
    std::string text = options_.Port + "  " + terminal::LineSettingsText(session.Settings());
    switch (session.State()) {
    case SessionState::Open:
        break;
    case SessionState::Connecting:
        text += "  (connecting)";
        break;
    case SessionState::Waiting:
        text += "  (lost: waiting for it)";
        break;
    default:
        text += "  (closed)";
        break;
    }
    const auto onOff = [](std::optional<bool> v) { return v ? (*v ? "on" : "off") : "?"; };
    text += std::string("  DTR ") + onOff(dtr_) + "  RTS " + onOff(rts_);
    if (inputs_) {
        const auto bit = [&](std::uint32_t mask) { return (*inputs_ & mask) != 0 ? "on" : "off"; };
        text += std::string("  CTS ") + bit(serial::kMsCtsOn) + "  DSR " + bit(serial::kMsDsrOn) + "  DCD " +
                bit(serial::kMsRlsdOn) + "  RI " + bit(serial::kMsRingOn);
    } else {
        text += "  (input lines unknown)";
    }
    const auto& errors = session.Errors().Counted;
    text += "  Rx " + std::to_string(terminal_->ReceivedCount()) + "  Tx " +
            std::to_string(terminal_->SentCount()) + "  FE " +
            std::to_string(errors[terminal::ErrorCounts::Framing]) + "  PE " +
            std::to_string(errors[terminal::ErrorCounts::Parity]) + "  OE " +
            std::to_string(errors[terminal::ErrorCounts::Overrun]) + "  BRK " +
            std::to_string(errors[terminal::ErrorCounts::Break]);
    if (logs_->Running()) {
        text += "  log " + logs_->Path();
    }
    return text;
}

} // namespace lintrel::cli
