// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminal/Terminal.h"

#include "terminal/system/Memory.h"

namespace lintrel::terminal {

namespace {
// Received bytes shown anew per step: a few milliseconds of work.
constexpr std::uint64_t kRestyleStep = 1 << 20;
// A turn of Save Log: short, as the event loop runs a zero-timer about twice per turn of another.
constexpr std::chrono::milliseconds kSaveStep{3};
} // namespace

Terminal::Terminal(serial::MainLoop& loop, TerminalServices services) : services_(std::move(services)) {
    session_ = std::make_unique<Session>(loop, services_.Devices, services_.Connection);
    sender_ = std::make_unique<Sender>(*session_, services_.SenderTimer);
    autoSave_ = std::make_unique<AutoSaveControl>(log_.Store(), services_.OpenLogFile, services_.Post);
    rawAutoSave_ = std::make_unique<AutoSaveControl>(log_.Raw(), services_.OpenLogFile, services_.Post);
    session_->OnStarted = [this] {
        log_.Restart();
        if (!session_->Reconnecting()) { // counted since Open, across reconnects
            received_ = 0;
            sender_->ResetSentCount();
        }
    };
    session_->OnStopped = [this] {
        sender_->Stopped();
        if (OnStopped) {
            OnStopped();
        }
    };
    // The session takes the line's events itself; the bytes and the writer's news come here.
    serial::TComm& comm = session_->Comm();
    comm.OnReceiveData = [this](serial::TComm* sender, const std::uint8_t* buffer, std::uint16_t length) {
        Comm1ReceiveData(sender, buffer, length);
    };
    comm.OnSendDataEmpty = [this](serial::TComm*) { sender_->Drained(); };
    comm.OnOutputDiscarded = [this](serial::TComm*, std::uint32_t unsent) { sender_->Discarded(unsent); };
}

Terminal::~Terminal() {
    FinishSave();
    sender_.reset();
    autoSave_.reset(); // completes the files
    rawAutoSave_.reset();
    session_.reset();
}

void Terminal::Comm1ReceiveData(serial::TComm* Sender, const std::uint8_t* Buffer,
                                std::uint16_t BufferLength) {
    Received(std::string_view(reinterpret_cast<const char*>(Buffer), BufferLength), Sender->ReceivedAt());
}

void Terminal::Received(std::string_view bytes, std::chrono::system_clock::time_point at) {
    received_ += bytes.size();
    // A receiver answering a file transfer speaks to the transfer, not to the
    // log; what it says after its last answer (a boot loader's "done") is the log's.
    bytes.remove_prefix(sender_->Received(bytes));
    if (bytes.empty()) {
        return;
    }
    if (OnPlotBytes) {
        OnPlotBytes(bytes, std::chrono::duration<double>(at.time_since_epoch()).count());
    }
    if (OnLogBytes) {
        OnLogBytes(bytes, at);
    }
    Append(bytes, true, at);
}

void Terminal::Echo(std::string_view bytes) {
    Append(bytes, false, services_.Now());
}

bool Terminal::Send(std::string_view bytes) {
    if (!sender_->Send(bytes)) {
        return false;
    }
    if (localEcho_) {
        Echo(bytes);
    }
    return true;
}

void Terminal::Append(std::string_view bytes, bool received, std::chrono::system_clock::time_point at) {
    RxSwitches switches = switches_;
    switches.Clock = switches.Clock && !lineTimes_;
    const std::string header = switches.Clock ? services_.ClockHeader() : std::string();
    std::optional<std::uint32_t> msOfDay;
    if (lineTimes_) {
        msOfDay = services_.MsOfDay(at);
    }
    Changed(log_.Add(bytes, switches, header, msOfDay, received));
    autoSave_->Follow();
    rawAutoSave_->Follow();
}

void Terminal::Changed(const LogChange& change) {
    if (OnLogChanged) {
        OnLogChanged(change);
    }
}

void Terminal::SetViewOptions(const ViewOptions& options) {
    log_.SetOptions(options);
    // A short log is shown anew at once, a long one in steps between events.
    if (log_.Restyling() && Work(std::chrono::milliseconds(4)) && services_.WorkDue) {
        services_.WorkDue();
    }
}

void Terminal::BeforeLogChange() {
    if (save_) {
        save_->BeforeLogChange(); // the file being saved keeps the log as it was
    }
}

void Terminal::EditLog(std::uint64_t pos, std::uint64_t length, std::string_view text) {
    if (save_) {
        save_->BeforeLogEdit(pos);
    }
    Changed(log_.Edit(pos, length, text));
    autoSave_->Edited(pos, length, text.size());
}

void Terminal::ClearLog() {
    BeforeLogChange();
    autoSave_->BeforeClear();
    rawAutoSave_->BeforeClear();
    Changed(log_.Clear());
    autoSave_->AfterClear();
    rawAutoSave_->AfterClear();
    ReleaseFreedMemory(); // what the log held goes back to the system
}

bool Terminal::SaveLog(SaveKind kind, const std::string& path, const std::string& pathForMessage,
                       const LocaleSettings& locale) {
    if (save_) {
        return false; // one at a time
    }
    std::unique_ptr<SaveSource> source;
    switch (kind) {
    case SaveKind::Raw:
        source = std::make_unique<ByteLogSource>(log_.Raw(), false);
        break;
    case SaveKind::WithTimes:
        source = std::make_unique<TimedLogSource>(log_.Store(), log_.Times(), locale);
        break;
    case SaveKind::Shown:
        source = std::make_unique<ShownTextSource>(log_);
        break;
    case SaveKind::Text:
        source = std::make_unique<ByteLogSource>(log_.Store());
        break;
    }
    save_ = std::make_unique<SaveJob>(std::move(source), path, pathForMessage);
    saveShown_ = -1;
    if (services_.WorkDue) {
        services_.WorkDue();
    }
    return true;
}

int Terminal::SavePercent() const {
    if (!save_) {
        return 100;
    }
    const std::uint64_t total = save_->Total();
    return total == 0 ? 0 : static_cast<int>(std::min<std::uint64_t>(99, save_->Done() * 100 / total));
}

std::string Terminal::FinishSave() {
    if (!save_) {
        return {};
    }
    while (save_->Step(std::chrono::milliseconds(100))) {
    }
    std::string error = save_->Error();
    save_.reset();
    return error;
}

bool Terminal::Work(std::chrono::milliseconds budget) {
    const auto until = std::chrono::steady_clock::now() + budget;
    while (log_.Restyling()) {
        if (const auto done = log_.RestyleStep(kRestyleStep)) {
            Changed(*done);
            break;
        }
        if (std::chrono::steady_clock::now() >= until) {
            break;
        }
    }
    if (save_) {
        if (save_->Step(kSaveStep)) {
            if (const int percent = SavePercent(); percent != saveShown_ && OnSaveProgress) {
                saveShown_ = percent;
                OnSaveProgress(percent);
            }
        } else {
            const std::string error = save_->Error();
            save_.reset();
            if (OnSaveEnded) {
                OnSaveEnded(error); // may throw, for the error box: nothing is left to do here
            }
        }
    }
    return log_.Restyling() || save_;
}
} // namespace lintrel::terminal
