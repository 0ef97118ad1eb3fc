// SPDX-License-Identifier: GPL-3.0-or-later
// The connection to one port: opening, the wait for a lost port, a network
// port coming up, the line's state. No widgets: what happens is raised as
// plain callbacks, which the window binds to its controls.
//
// One explicit state, and every change is a function of the state and one
// event (a dash: the event is stale there and changes nothing):
//
//   event \ state    Closed         Connecting        Open            Waiting            Closing
//   Open pressed     Connecting     -                 -               -                  -
//                    or Open;
//                    Closed if it
//                    fails
//   Close pressed    -              Closed            Closed          Closed             -
//   link up          -              Open ("Connected  -               -                  -
//                                   to"/"Reconnected")
//   hang-up request  -              Closed (never up  Waiting;        -                  -
//                                   or a protocol     Closed on a
//                                   fault), else      protocol fault,
//                                   Waiting           or for a pty
//   retry tick       -              -                 -               Connecting or Open -
//                                                                     (the same adapter);
//                                                                     else Waiting
//   line error       -              counted           counted         -                  -
//   lines changed    -              shown             shown           -                  -
//
// Closing lasts while the engine closes (at most its close limit); what
// arrives meanwhile belongs to the opening being closed.
#pragma once

#include "serial/Comm.h"
#include "terminal/ports/PortList.h"
#include "terminal/session/LineSettings.h"
#include "terminal/session/PortClaims.h"
#include "terminal/text/StatusKind.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace lintrel::terminal {

enum class SessionState { Closed, Connecting, Open, Waiting, Closing };

// Line errors since the port opened, by kind; a report counts once for each kind in it.
struct ErrorCounts {
    enum Kind { Framing, Parity, Overrun, Break };
    std::array<std::uint64_t, 4> Counted{};
    void Add(std::uint32_t flags); // serial kCe* flags
};

// What the session takes from the system; tests replace any of it.
struct SessionServices {
    std::shared_ptr<PortSource> Ports;                         // for the identity of an adapter
    std::function<std::string()> TimeText;                     // "Reconnected at <time>"
    std::function<std::string(const std::string&)> AccessHint; // for a port that refused access
    std::function<void(bool run)> RetryTimer;                  // runs RetryTick() twice a second while on
    // Whether the port under `name` is a pty: lost, it never comes back, and
    // the next pty made under its number belongs to another program.
    std::function<bool(const std::string& name)> IsPseudoTerminal;
    // For a link to a pty, the link as it was made; empty for any other name.
    std::function<std::string(const std::string& name)> PtyLinkIdentity;
    // The ports the window's other terminals hold, and this terminal's name
    // for a refusal; without them any port may be opened.
    std::shared_ptr<PortClaims> Claims;
    PortClaims::Holder Holder;
};

class Session {
public:
    Session(serial::MainLoop& loop, std::shared_ptr<serial::DeviceLayer> devices, SessionServices services);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Events.
    // Opens `name` with `settings`. Throws the engine's ECommsError (for the
    // error box) after the status said which port and why.
    void OpenPressed(const std::string& name, const LineSettings& settings);
    const LineSettings& Settings() const { return settings_; }
    void ClosePressed();
    void HangupRequest();
    void RetryTick();
    void LineError(std::uint32_t flags);
    void LineChanged(); // the reader read the lines or the link anew, or a line event came
    // New line settings for the port: applied at once when it is open (and
    // kept for a reconnect). Throws ECommsError when the device refused
    // them; the line then runs on as it was.
    void ChangeSettings(const LineSettings& settings);
    // Raises DTR or RTS by hand; false, said in the status, when the device would not.
    bool SetOutputLine(bool dtr, bool raised);

    SessionState State() const { return state_; }
    // Open, connecting or waiting: the button reads Close.
    bool Active() const { return state_ != SessionState::Closed; }
    // The opening under way takes up a lost port again (OnStarted: the stream goes on).
    bool Reconnecting() const { return reconnecting_; }
    serial::TComm& Comm() { return *comm_; }

    static constexpr std::uint32_t kRetryMs = 500;
    static constexpr std::uint32_t kLinePollMs = 250;

    // What happened, for the window.
    std::function<void(const std::string& text, StatusKind kind)> OnStatus;
    std::function<void()> OnStatusCleared;                      // the port has nothing more to say
    std::function<void(bool active)> OnActive;                  // the button's caption follows
    std::function<void()> OnStarted;                            // a new stream: an opening that worked
    std::function<void()> OnStopped;                            // the stream ended: closed, or lost
    std::function<void(std::optional<std::uint32_t>)> OnInputs; // nullopt: unknown
    std::function<void(std::optional<bool> dtr, std::optional<bool> rts, bool handshake)> OnOutputs;
    std::function<void(const ErrorCounts&)> OnErrors; // the counts, started afresh or moved
    const ErrorCounts& Errors() const { return errors_; }
    // What was said as `was`, said more fully: for where it still shows.
    std::function<void(const std::string& was, const std::string& now)> OnStatusAmended;

private:
    void Enter(SessionState state);
    void Started();
    void CameUp(const std::string& connected);
    std::string Connected(const serial::LinkState& link);
    void Stop();
    void ShowLines(const serial::LineReport& reading);
    void Status(const std::string& text, StatusKind kind);
    std::string ListedIdentity(const std::string& name) const;
    std::string PtyLink(const std::string& name) const;

    SessionServices services_;
    std::unique_ptr<serial::TComm> comm_;
    SessionState state_ = SessionState::Closed;
    ErrorCounts errors_;
    LineSettings settings_;
    bool reconnecting_ = false; // the opening under way is a reconnect
    bool linesKnown_ = false;   // the device has told its modem lines since it opened
    bool noteShown_ = false;    // what the link had to say was said
    std::string identity_;      // of the device the user opened, where the system can tell
    std::string strangerText_;  // what was said of another device holding the name
    // The port is a pty: never waited for.
    bool pseudoTerminal_ = false;
    std::string ptyLink_; // the link to a pty the port was opened by, as it was then
    // "Connected to", said without what the server calls itself, which may follow.
    std::string connected_;
};

} // namespace lintrel::terminal
