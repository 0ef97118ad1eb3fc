// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminal/session/Session.h"

#include "terminal/session/OpenProblem.h"

#include <utility>

namespace lintrel::terminal {

namespace {
// What a server calls itself, as one line of text: its control bytes would
// only garble the status.
std::string PeerText(const std::string& peer) {
    std::string text = peer;
    for (char& c : text) {
        const auto b = static_cast<unsigned char>(c);
        c = b < 0x20 || b == 0x7F ? ' ' : c;
    }
    const std::size_t first = text.find_first_not_of(' ');
    return first == std::string::npos ? "" : text.substr(first, text.find_last_not_of(' ') - first + 1);
}
} // namespace

void ErrorCounts::Add(std::uint32_t flags) {
    Counted[Framing] += (flags & serial::kCeFrame) ? 1 : 0;
    Counted[Parity] += (flags & serial::kCeRxParity) ? 1 : 0;
    Counted[Overrun] += (flags & (serial::kCeOverrun | serial::kCeRxOver)) ? 1 : 0;
    Counted[Break] += (flags & serial::kCeBreak) ? 1 : 0;
}

Session::Session(serial::MainLoop& loop, std::shared_ptr<serial::DeviceLayer> devices,
                 SessionServices services)
    : services_(std::move(services)), comm_(std::make_unique<serial::TComm>(loop, std::move(devices))) {
    // The window's line: 8N1, no flow control, DTR up, RTS down, reads that
    // end after 20 ms of quiet or 50 ms after their first byte.
    comm_->SetCommName("COM2");
    comm_->SetBaudRate(9600);
    comm_->SetTxContinueOnXoff(false);
    comm_->SetOutx_XonXoffFlow(false);
    comm_->SetInx_XonXoffFlow(false);
    comm_->SetRtsControl(serial::TRtsControl::RtsDisable);
    comm_->SetReadIntervalTimeout(20);
    comm_->SetReadLatencyLimit(50);
    // The lines and the link are read by the reader, never by this thread:
    // a wedged adapter can take seconds to answer.
    comm_->SetLinePollInterval(kLinePollMs);
    comm_->OnRequestHangup = [this](serial::TComm*) { HangupRequest(); };
    comm_->OnReceiveError = [this](serial::TComm*, std::uint32_t flags) { LineError(flags); };
    comm_->OnModemStateChange = [this](serial::TComm*, std::uint32_t) { LineChanged(); };
    comm_->OnLineChange = [this](serial::TComm*) { LineChanged(); };
}

Session::~Session() {
    if (services_.Claims) {
        services_.Claims->Release(this);
    }
    if (services_.RetryTimer) {
        services_.RetryTimer(false);
    }
    comm_.reset();
}

void Session::Enter(SessionState state) {
    const bool wasActive = Active();
    state_ = state;
    if (state_ == SessionState::Closed && services_.Claims) {
        services_.Claims->Release(this);
    }
    if (services_.RetryTimer) {
        services_.RetryTimer(state_ == SessionState::Waiting);
    }
    if (wasActive != Active() && OnActive) {
        OnActive(Active());
    }
}

void Session::Status(const std::string& text, StatusKind kind) {
    if (OnStatus) {
        OnStatus(text, kind);
    }
}

std::string Session::ListedIdentity(const std::string& name) const {
    if (!services_.Ports) {
        return "";
    }
    try {
        return IdentityOf(services_.Ports->Ports(), name);
    } catch (const PortListError& e) {
        return IdentityOf(e.Read, name);
    }
}

void Session::OpenPressed(const std::string& name, const LineSettings& settings) {
    if (state_ != SessionState::Closed) {
        return;
    }
    if (services_.Claims) {
        if (const auto holder = services_.Claims->Claim(name, this, services_.Holder)) {
            std::string why = name + " is already open in " + *holder + ": close it there to open it here.";
            Status(why, StatusKind::Problem);
            throw OpenFailed("The port is open in another tab", std::move(why));
        }
    }
    comm_->SetCommName(name);
    UseLineSettings(settings, *comm_);
    settings_ = settings;
    try {
        comm_->Open();
    } catch (const serial::ECommsError& e) {
        // The box says what it always said; the status line says which port and why.
        const std::uint32_t error = serial::LastError();
        const std::string hint =
            error == serial::kErrorAccessDenied && services_.AccessHint ? services_.AccessHint(name) : "";
        std::string why = OpenProblem(name, e.what(), error, hint);
        if (services_.Claims) {
            services_.Claims->Release(this);
        }
        Status(why, StatusKind::Problem);
        throw OpenFailed(e.what(), std::move(why));
    }
    identity_ = ListedIdentity(name);
    pseudoTerminal_ = services_.IsPseudoTerminal && services_.IsPseudoTerminal(name);
    ptyLink_ = PtyLink(name);
    reconnecting_ = false;
    if (OnStatusCleared) {
        OnStatusCleared();
    }
    Started();
}

// An opening that worked, first or again: the stream, the counts and the
// lines start afresh, and a port on another machine connects behind.
void Session::Started() {
    linesKnown_ = false;
    noteShown_ = false;
    connected_.clear();
    strangerText_.clear();
    errors_ = {};
    if (OnStarted) {
        OnStarted();
    }
    if (OnErrors) {
        OnErrors(errors_);
    }
    if (OnInputs) {
        OnInputs(std::nullopt);
    }
    // Where the link stood when the port opened; its progress since comes
    // with the reader's notification, so "Connecting to" is always seen first.
    const serial::LinkState link = comm_->LinkAtOpen();
    if (!link.Up) {
        Enter(SessionState::Connecting);
        Status("Connecting to " + comm_->CommName(), StatusKind::Info);
    } else if (link.Remote) {
        // Connected before the port had finished opening (a server close by): said all the same.
        CameUp(Connected(link));
    } else {
        // A port with nothing to connect: said in words, with the line it runs at.
        CameUp("Open: " + comm_->CommName() + " at " + LineSettingsText(settings_));
    }
    if (const auto reading = comm_->LineReading()) {
        ShowLines(*reading); // what the reader read while the port opened
    }
}

// "Connected to" the port, with what the server calls itself where it said;
// where not yet, the text is kept, to be said again once it does.
std::string Session::Connected(const serial::LinkState& link) {
    const std::string text = "Connected to " + comm_->CommName();
    const std::string peer = PeerText(link.Peer);
    connected_ = peer.empty() ? text : "";
    return peer.empty() ? text : text + " (" + peer + ")";
}

// Open at last: a reconnect says when, a first connection what `connected` says.
void Session::CameUp(const std::string& connected) {
    Enter(SessionState::Open);
    if (reconnecting_) {
        reconnecting_ = false;
        connected_.clear();
        Status("Reconnected at " + (services_.TimeText ? services_.TimeText() : std::string()),
               StatusKind::Info);
    } else if (!connected.empty()) {
        Status(connected, StatusKind::Info);
    }
}

void Session::ChangeSettings(const LineSettings& settings) {
    if (settings == settings_ && comm_->IsOpen()) {
        return;
    }
    try {
        UseLineSettings(settings, *comm_);
    } catch (const serial::ECommsError&) {
        // Each setting goes to the device on its own: put back those that went.
        try {
            UseLineSettings(settings_, *comm_);
        } catch (const serial::ECommsError&) {
        }
        throw;
    }
    settings_ = settings;
}

void Session::Stop() {
    comm_->Close();
    if (OnStopped) {
        OnStopped();
    }
    if (!comm_->CloseNote().empty()) {
        // Closed all the same; the port itself follows when the driver lets go.
        Status(comm_->CommName() + ": " + comm_->CloseNote() + ".", StatusKind::Problem);
    }
    if (OnInputs) {
        OnInputs(std::nullopt);
    }
    if (OnOutputs) {
        OnOutputs(std::nullopt, std::nullopt, false);
    }
}

void Session::ClosePressed() {
    if (state_ == SessionState::Closed || state_ == SessionState::Closing) {
        return;
    }
    state_ = SessionState::Closing;
    Stop();
    Enter(SessionState::Closed);
    if (comm_->CloseNote().empty() && OnStatusCleared) {
        OnStatusCleared(); // "Connected to", a wait that has ended: over with the port
    }
}

void Session::HangupRequest() {
    if (state_ != SessionState::Open && state_ != SessionState::Connecting) {
        return; // from an opening that is over
    }
    const serial::LinkState link = comm_->Link();
    const std::string& name = comm_->CommName();
    const SessionState was = state_;
    state_ = SessionState::Closing;
    Stop();
    // It never came up, or the far end broke its protocol: a plain failure,
    // not a lost port to wait for (asking again would only get the same).
    const bool neverUp = was == SessionState::Connecting && !link.EverUp && !reconnecting_;
    if (neverUp || link.Error == serial::kErrorInvalidData) {
        Enter(SessionState::Closed);
        Status(link.Reason.empty() ? "Cannot connect to " + name : name + ": " + link.Reason,
               StatusKind::Problem);
        return;
    }
    if (pseudoTerminal_) {
        // Waiting for its name would only take whatever pty gets the number next.
        Enter(SessionState::Closed);
        Status("Port lost: " + name +
                   " has closed. A pty never comes back: the next one under its number belongs to another "
                   "program.",
               StatusKind::Problem);
        return;
    }
    // The session goes on: the same port, with the same settings, as soon as it is back.
    reconnecting_ = true;
    Enter(SessionState::Waiting);
    std::string reason = link.Reason;
    if (!reason.empty() && reason[0] >= 'a' && reason[0] <= 'z') {
        reason[0] = static_cast<char>(reason[0] - 'a' + 'A'); // it follows a full stop
    }
    Status("Port lost: waiting for " + name + " to come back (tried twice a second)" +
               (reason.empty() ? "" : ". " + reason),
           StatusKind::Warning);
}

void Session::RetryTick() {
    if (state_ != SessionState::Waiting) {
        return;
    }
    // The lost adapter, not whatever the system gives its name next: another
    // device under that name is left alone, and the user is told.
    const std::string& name = comm_->CommName();
    if (!identity_.empty()) {
        const std::string now = ListedIdentity(name);
        if (now != identity_) {
            if (!now.empty()) {
                const std::string text = "Port lost: waiting for " + name +
                                         " to come back. Another device now holds the name (" + now +
                                         "); it is not the one that was lost.";
                if (text != strangerText_) {
                    strangerText_ = text;
                    Status(text, StatusKind::Warning);
                }
            }
            return;
        }
    }
    // A link still as it was points at the lost pty's number, which now belongs
    // to whatever program made a pty next; only a link made anew is the device again.
    if (!ptyLink_.empty() && PtyLink(name) == ptyLink_) {
        return;
    }
    try {
        comm_->Open();
    } catch (const std::exception&) {
        return; // not back yet: a missing device fails at once, and quietly
    }
    ptyLink_ = PtyLink(name);
    Started();
}

std::string Session::PtyLink(const std::string& name) const {
    return services_.PtyLinkIdentity ? services_.PtyLinkIdentity(name) : std::string();
}

void Session::LineError(std::uint32_t flags) {
    if (state_ != SessionState::Open && state_ != SessionState::Connecting) {
        return;
    }
    errors_.Add(flags);
    if (OnErrors) {
        OnErrors(errors_);
    }
}

void Session::LineChanged() {
    if (state_ != SessionState::Open && state_ != SessionState::Connecting) {
        return;
    }
    const std::optional<serial::LineReport> reading = comm_->LineReading();
    if (!reading) {
        return; // the reader has not read the line yet
    }
    const std::string& name = comm_->CommName();
    if (state_ == SessionState::Connecting && reading->Link.Up) {
        CameUp(Connected(reading->Link));
    } else if (state_ == SessionState::Open && !connected_.empty()) {
        // The server said what it is after "Connected to" was said: said again, with it.
        const std::string peer = PeerText(reading->Link.Peer);
        if (!peer.empty()) {
            const std::string was = std::exchange(connected_, std::string());
            if (OnStatusAmended) {
                OnStatusAmended(was, was + " (" + peer + ")");
            }
        }
    }
    if (state_ == SessionState::Open && !noteShown_ && !reading->Link.Note.empty()) {
        // Something to know of a link that works, said once: a server that takes no line settings.
        noteShown_ = true;
        Status(name + ": " + reading->Link.Note, StatusKind::Problem);
    }
    ShowLines(*reading);
}

void Session::ShowLines(const serial::LineReport& reading) {
    if (OnInputs) {
        OnInputs(reading.LinesKnown ? std::optional(reading.Lines) : std::nullopt);
    }
    if (reading.LinesKnown && !linesKnown_) {
        // The output lines start as the component's settings have them.
        linesKnown_ = true;
        const bool dtr = comm_->DtrControl() != serial::TDtrControl::DtrDisable;
        const auto rts = comm_->RtsControl();
        const bool handshake = rts == serial::TRtsControl::RtsHandshake;
        if (OnOutputs) {
            OnOutputs(dtr, rts == serial::TRtsControl::RtsEnable || handshake, handshake);
        }
    }
}

bool Session::SetOutputLine(bool dtr, bool raised) {
    if (dtr ? comm_->SetDtr(raised) : comm_->SetRts(raised)) {
        return true;
    }
    Status(std::string("Could not set ") + (dtr ? "DTR" : "RTS") + ".", StatusKind::Problem);
    return false;
}

} // namespace lintrel::terminal
