// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/LogFiles.h"

#include "terminal/log/LineClock.h"

#include <algorithm>

namespace lintrel::cli {

using namespace std::chrono_literals;

using terminal::AutoSaveControl;
using terminal::LogChange;
using terminal::OpenMode;
using terminal::StatusKind;

void TimedLog::Add(std::string_view text, std::string_view stamp) {
    std::size_t from = 0;
    for (const std::size_t start : terminal::LineStartsIn(text, atLineStart_)) {
        text_.append(text.substr(from, start - from));
        text_.append(stamp);
        from = start;
    }
    text_.append(text.substr(from));
    if (!text.empty()) {
        atLineStart_ = text.size() >= 2 && text.substr(text.size() - 2) == "\r\n";
    }
}

LogFiles::LogFiles(terminal::Terminal& terminal, Services services)
    : terminal_(terminal), services_(std::move(services)) {}

const terminal::ByteLog& LogFiles::Source() const {
    switch (kind_) {
    case Kind::Raw:
        return terminal_.Log().Raw();
    case Kind::Timed:
        return timed_;
    case Kind::Text:
        break;
    }
    return terminal_.Log().Store();
}

int LogFiles::Today(std::chrono::system_clock::time_point at) const {
    std::tm local{};
    if (!services_.LocalTime(std::chrono::system_clock::to_time_t(at), local)) {
        return 0;
    }
    return DayNumber(local);
}

bool LogFiles::Start(const std::string& path, Kind kind, Rotation rotation) {
    End();
    if (!control_ || kind != kind_) {
        control_.reset(); // a file of the other kind completes first
        kind_ = kind;
        control_ = std::make_unique<AutoSaveControl>(Source(), services_.Open, services_.Post);
        control_->OnStatus = [this](const std::string& said, StatusKind k) {
            // The window's words for its Auto Save, said of this program's log and its file.
            std::string text = said;
            if (text.starts_with("Auto Save stopped: ")) {
                text = "The log " + filePath_ + " stopped: " + text.substr(19);
            } else if (text.starts_with("Auto Save")) {
                text = "The log" + text.substr(9);
            }
            if (OnStatus && k != StatusKind::Info) {
                OnStatus(text, k); // starting and completing files is routine, rotation included
            }
            // A file that stopped by itself says why just after.
            if (k == StatusKind::Problem && failed_) {
                failed_ = false;
                if (OnFailed) {
                    OnFailed(text);
                }
            }
        };
        control_->OnRunning = [this](bool running, const std::string&) {
            if (!running && !ending_) {
                failed_ = true;
            }
        };
    }
    path_ = path;
    rotation_ = rotation;
    return Open(services_.Now());
}

bool LogFiles::Open(std::chrono::system_clock::time_point at) {
    std::string name = path_;
    if (rotation_.On()) {
        // Each name later than the last, so the files sort in the order they were written.
        const std::chrono::system_clock::time_point named = std::max<std::chrono::system_clock::time_point>(
            std::chrono::floor<std::chrono::milliseconds>(at), lastNamed_ + 1ms);
        lastNamed_ = named;
        std::tm local{};
        services_.LocalTime(std::chrono::system_clock::to_time_t(named), local);
        name = DatedLogName(path_, named, local);
    }
    failed_ = false;
    written_ = 0;
    seen_ = Source().Size();
    fileDay_ = Today(at);
    // One file goes on from where it was; rotated ones are each new (a taken name gets " (2)").
    if (!control_->Start(name, rotation_.On() ? OpenMode::CreateNew : OpenMode::Append)) {
        return false;
    }
    filePath_ = control_->Path();
    return true;
}

void LogFiles::End() {
    if (Running()) {
        ending_ = true;
        control_->End();
        ending_ = false;
    }
}

void LogFiles::BeforeChunk(std::chrono::system_clock::time_point at) {
    if (!Running() || !rotation_.On()) {
        return;
    }
    written_ += Source().Size() - seen_;
    seen_ = Source().Size();
    if (RotationDue(rotation_, written_, fileDay_, Today(at))) {
        // The file gets what the log holds now, the next one what comes after.
        ending_ = true;
        control_->End();
        ending_ = false;
        Open(at);
    }
}

void LogFiles::LogChanged(const LogChange& change, std::string_view stamp) {
    if (change.What != LogChange::Kind::Appended) {
        return;
    }
    if (kind_ == Kind::Timed) {
        timed_.Add(terminal_.Log().Store().Slice(change.Pos, change.Inserted), stamp);
    }
    if (Running()) {
        control_->Follow();
    }
}

void LogFiles::BeforeClear() {
    if (control_) {
        written_ += Source().Size() - seen_;
        control_->BeforeClear();
    }
}

void LogFiles::AfterClear() {
    timed_.Clear();
    seen_ = 0;
    if (control_) {
        control_->AfterClear();
    }
}

} // namespace lintrel::cli
