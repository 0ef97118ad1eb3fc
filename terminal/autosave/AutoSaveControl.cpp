// SPDX-License-Identifier: GPL-3.0-or-later
#include "AutoSaveControl.h"

namespace lintrel::terminal {

namespace {
std::string Text(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}
} // namespace

AutoSaveControl::AutoSaveControl(const ByteLog& log, Opener open,
                                 std::function<void(std::function<void()>)> post)
    : log_(log), open_(std::move(open)), post_(std::move(post)),
      self_(std::make_shared<AutoSaveControl*>(this)) {}

AutoSaveControl::~AutoSaveControl() {
    End();
    *self_ = nullptr;
}

void AutoSaveControl::Status(const std::string& text, StatusKind kind) {
    if (OnStatus) {
        OnStatus(text, kind);
    }
}

bool AutoSaveControl::Start(const std::filesystem::path& proposed, OpenMode mode) {
    if (saver_) {
        return true;
    }
    std::filesystem::path path = proposed;
    std::string error;
    bool exists = false;
    std::unique_ptr<AppendFile> file;
    // Never over an existing file: a second Auto Save in the same second gets a name of its own.
    for (int n = 2; !file && n < 1000; ++n) {
        file = open_(path, mode, error, exists);
        if (!exists) {
            break;
        }
        path = proposed.parent_path() /
               (proposed.stem().u8string() + u8" (" + std::filesystem::path(std::to_string(n)).u8string() +
                u8")" + proposed.extension().u8string());
    }
    if (!file) {
        if (OnRunning) {
            OnRunning(false, "");
        }
        Status("Auto Save cannot write " + Text(path) + ": " + error, StatusKind::Problem);
        return false;
    }
    // The writer's thread only hands over to this one, and only while this object exists.
    LogWriter::Handlers handlers;
    const std::weak_ptr<AutoSaveControl*> self = self_;
    handlers.Failed = [this, self](const std::string& message) {
        post_([self, message] {
            if (const auto alive = self.lock(); alive && *alive) {
                (*alive)->End(message);
            }
        });
    };
    handlers.Room = [this, self] {
        post_([self] {
            if (const auto alive = self.lock(); alive && *alive) {
                (*alive)->Follow();
            }
        });
    };
    const std::string absolute = Text(std::filesystem::absolute(path).lexically_normal());
    saver_ = std::make_unique<AutoSaver>(std::move(file), absolute, log_, std::move(handlers));
    behind_ = false;
    if (OnRunning) {
        OnRunning(true, absolute);
    }
    Status("Auto Save: " + Text(path.filename()), StatusKind::Info);
    return true;
}

void AutoSaveControl::End(const std::string& failure) {
    if (!saver_) {
        return; // ended already, and said so
    }
    const std::string name =
        Text(std::filesystem::path(std::u8string(saver_->Path().begin(), saver_->Path().end())).filename());
    std::string error = saver_->Stop(log_, kFinishLimit);
    if (error.empty()) {
        error = failure;
    }
    saver_.reset();
    if (OnRunning) {
        OnRunning(false, "");
    }
    if (error.empty()) {
        Status("Auto Save closed " + name, StatusKind::Info);
    } else {
        Status("Auto Save stopped: " + error, StatusKind::Problem);
    }
}

void AutoSaveControl::Follow() {
    if (!saver_) {
        return;
    }
    const bool caughtUp = saver_->Follow(log_);
    if (caughtUp == !behind_) {
        return;
    }
    behind_ = !caughtUp;
    // Said once each way: the bytes the disk has not taken wait in the log.
    if (behind_) {
        Status("Auto Save: the disk is not keeping up; the log holds what it has not taken yet",
               StatusKind::Problem);
    } else {
        Status("Auto Save: the disk has caught up", StatusKind::Info);
    }
}

void AutoSaveControl::Edited(std::uint64_t pos, std::uint64_t removed, std::uint64_t inserted) {
    if (saver_) {
        saver_->Edited(pos, removed, inserted);
    }
}

void AutoSaveControl::BeforeClear() {
    if (saver_) {
        saver_->BeforeClear(log_);
    }
}

void AutoSaveControl::AfterClear() {
    if (saver_) {
        saver_->AfterClear();
    }
}

} // namespace lintrel::terminal
