// SPDX-License-Identifier: GPL-3.0-or-later
// One terminal: a port's session, what goes out to it, the receive log and
// both Auto Saves, without widgets. It alone takes the engine's events and
// routes each received chunk (to a running transfer, the plot, the log and
// the files that follow it); a window or a console binds to it and shows
// what its events say. Pure: no Qt.
#pragma once

#include "serial/Comm.h"
#include "terminal/autosave/AutoSaveControl.h"
#include "terminal/log/ReceiveLog.h"
#include "terminal/log/SaveJob.h"
#include "terminal/send/Sender.h"
#include "terminal/session/Session.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace lintrel::terminal {

// What the terminal takes from its host; tests replace any of it.
struct TerminalServices {
    std::shared_ptr<serial::DeviceLayer> Devices;
    SessionServices Connection;
    AutoSaveControl::Opener OpenLogFile;
    // Runs a function later on this thread (Auto Save's writer hands its news over with it).
    std::function<void(std::function<void()>)> Post;
    // The sender's wake after `ms` (0: none).
    std::function<void(std::uint32_t ms)> SenderTimer;
    // Work is left that runs in steps (Work()): call it between events until it says done.
    std::function<void()> WorkDue;
    // The clock header's line, with its break.
    std::function<std::string()> ClockHeader;
    // The time of day, in local milliseconds, of a moment: a line's time.
    std::function<std::uint32_t(std::chrono::system_clock::time_point)> MsOfDay;
    std::function<std::chrono::system_clock::time_point()> Now;
};

class Terminal {
public:
    Terminal(serial::MainLoop& loop, TerminalServices services);
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    Session& Connection() { return *session_; }
    const Session& Connection() const { return *session_; }
    Sender& Transmitter() { return *sender_; }
    const ReceiveLog& Log() const { return log_; }
    AutoSaveControl& TextAutoSave() { return *autoSave_; }
    AutoSaveControl& RawAutoSave() { return *rawAutoSave_; }

    // The OnReceiveData handler of the port's TComm: the chunk, read when `Sender->ReceivedAt()` says.
    void Comm1ReceiveData(serial::TComm* Sender, const std::uint8_t* Buffer, std::uint16_t BufferLength);
    // A chunk from the reader, first byte read at `at`: what the handler hands on.
    void Received(std::string_view bytes, std::chrono::system_clock::time_point at);
    // Sends what was typed or a command's bytes, echoed into the log when
    // local echo is on: false when the port did not take them.
    bool Send(std::string_view bytes);
    // Bytes shown as sent, without sending them (the transmit box's echo).
    void Echo(std::string_view bytes);

    // Bytes that came from the port and went to it since it opened.
    std::uint64_t ReceivedCount() const { return received_; }
    std::uint64_t SentCount() const { return sender_->SentCount(); }

    // How received chunks go into the log, read afresh for every chunk.
    void SetSwitches(const RxSwitches& switches) { switches_ = switches; }
    const RxSwitches& Switches() const { return switches_; }
    // A time on every line (which takes the clock header's place).
    void SetLineTimes(bool on) { lineTimes_ = on; }
    bool LineTimes() const { return lineTimes_; }
    void SetLocalEcho(bool on) { localEcho_ = on; }
    // How the log is shown: applies to all of it, in steps.
    void SetViewOptions(const ViewOptions& options);

    // The user's edit of the log.
    void EditLog(std::uint64_t pos, std::uint64_t length, std::string_view text);
    // Clearing the log does not shorten the Auto Save files.
    void ClearLog();

    // What Save Log writes.
    enum class SaveKind { Text, Raw, WithTimes, Shown };
    // Starts writing the log as it is now to `path`, in the background (Work
    // turns it); `pathForMessage` names it in errors. False while one runs.
    bool SaveLog(SaveKind kind, const std::string& path, const std::string& pathForMessage,
                 const LocaleSettings& locale);
    bool SavingLog() const { return save_ != nullptr; }
    // How far the save under way has got, 0 to 100.
    int SavePercent() const;
    // Completes a save under way at once (the log is going): its error, if any.
    std::string FinishSave();

    // Steps of long work (showing the log anew, Save Log): true while more is left.
    bool Work(std::chrono::milliseconds budget);

    // The log changed: for its views.
    std::function<void(const LogChange&)> OnLogChanged;
    // Bytes from the port for the plot, with the time their first byte was read (seconds on the system
    // clock).
    std::function<void(std::string_view bytes, double seconds)> OnPlotBytes;
    // Each received chunk that goes to the log (not a transfer's answers), with the time its first byte
    // was read: the timeline of several ports.
    std::function<void(std::string_view bytes, std::chrono::system_clock::time_point at)> OnLogBytes;
    // The port's stream ended (closed or lost), after the sender heard of it.
    std::function<void()> OnStopped;
    // Save Log got further (percent), or ended (empty, or its error).
    std::function<void(int percent)> OnSaveProgress;
    std::function<void(const std::string& error)> OnSaveEnded;

private:
    void Append(std::string_view bytes, bool received, std::chrono::system_clock::time_point at);
    void Changed(const LogChange& change);
    // The log changes other than at its end: a save under way keeps it as it was.
    void BeforeLogChange();

    TerminalServices services_;
    std::unique_ptr<Session> session_;
    std::unique_ptr<Sender> sender_;
    ReceiveLog log_;
    std::unique_ptr<AutoSaveControl> autoSave_;
    std::unique_ptr<AutoSaveControl> rawAutoSave_;
    std::unique_ptr<SaveJob> save_; // reads the log: goes before it
    int saveShown_ = -1;            // the percentage last said
    RxSwitches switches_;
    bool lineTimes_ = false;
    bool localEcho_ = false;
    std::uint64_t received_ = 0;
};

} // namespace lintrel::terminal
