// SPDX-License-Identifier: GPL-3.0-or-later
#include "AutoSaveControl.h"

#include "terminal/text/Conversions.h"

namespace lintrel::terminal {

namespace {
// Runs one Auto Save at a time and sees the ended ones through to completion. Start opens a file
// and gives it to an AutoSaver; End closes that saver at the log's present end and moves it to
// ended_, where it stays until Ended finds it complete or Discard drops it. Follow, Edited,
// BeforeClear and AfterClear go to the running saver and the ended ones alike, since an ended file
// may still lack bytes that only the log holds. News from the writer's thread comes back through
// post_.
std::string Text(const std::filesystem::path& path) {
    // u8string gives UTF-8 whatever the platform's native path encoding; its char8_t units have to
    // be copied to get a std::string.
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::string Grouped(std::uint64_t n) {
    return GroupedDigits(n);
}
} // namespace

// self_ holds a pointer to this object that the destructor sets to null; functions already posted
// look there before they touch anything.
AutoSaveControl::AutoSaveControl(const ByteLog& log, Opener open,
                                 std::function<void(std::function<void()>)> post)
    : log_(log), open_(std::move(open)), post_(std::move(post)),
      self_(std::make_shared<AutoSaveControl*>(this)) {}

AutoSaveControl::~AutoSaveControl() {
    *self_ = nullptr;
    // Puts a file still running into ended_, so the loop below covers it too.
    End();
    // The window is going: what the disk has not taken by the deadline is
    // lost with the process, and said so.
    const auto deadline = std::chrono::steady_clock::now() + kFinishLimit;
    for (Saver& s : ended_) {
        // One deadline is shared by the files: if the first takes 3 of the 5 seconds, the next has
        // 2 left. Past the deadline the difference is negative and is passed as 0.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        const std::string error = s.File->Stop(log_, std::max(left, std::chrono::milliseconds(0)));
        if (!error.empty() && !s.FailureSaid) {
            Status("Auto Save did not complete " + s.Name + ": " + error, StatusKind::Problem);
        }
    }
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
        // The first round tries the proposed name itself; n names the round after it. Only a taken
        // name leads to another try, any other failure ends the search.
        file = open_(path, mode, error, exists);
        if (!exists) {
            break;
        }
        // Built from the proposed name each time, so the suffixes do not pile up: log.txt, log
        // (2).txt, log (3).txt.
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
    // The writer's thread only hands over to this one, and only while this
    // object exists; each file's news names the file.
    const std::uint64_t id = ++id_;
    LogWriter::Handlers handlers;
    const std::weak_ptr<AutoSaveControl*> self = self_;
    // Runs on the writer's thread and does no more than post; whether the object still exists is
    // asked inside the posted function, when it runs.
    handlers.Failed = [this, self, id](const std::string& message) {
        post_([self, id, message] {
            if (const auto alive = self.lock(); alive && *alive) {
                (*alive)->Failed(id, message);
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
    // The error text is not passed on, because Ended reads it from the saver itself.
    handlers.Ended = [this, self](const std::string&) {
        post_([self] {
            if (const auto alive = self.lock(); alive && *alive) {
                (*alive)->Ended();
            }
        });
    };
    const std::string absolute = Text(std::filesystem::absolute(path).lexically_normal());
    saver_ = std::make_unique<AutoSaver>(std::move(file), absolute, log_, std::move(handlers));
    name_ = Text(path.filename());
    // A new file starts at the log's end, so it lacks nothing yet.
    behind_ = false;
    if (OnRunning) {
        OnRunning(true, absolute);
    }
    Status("Auto Save: " + name_, StatusKind::Info);
    return true;
}

void AutoSaveControl::End(const std::string& failure) {
    if (!saver_) {
        return; // ended already, and said so
    }
    // Moving saver_ out leaves it null, so Running is already false when OnRunning is called. A
    // failure given here is marked as said and is not reported again on completion.
    Saver ended{std::move(saver_), id_, name_, !failure.empty()};
    ended.File->Close(log_);
    ended_.push_back(std::move(ended));
    if (OnRunning) {
        OnRunning(false, "");
    }
    if (!failure.empty()) {
        Status("Auto Save stopped: " + failure, StatusKind::Problem);
    } else {
        Status("Auto Save: completing " + name_, StatusKind::Info);
    }
}

void AutoSaveControl::Failed(std::uint64_t id, const std::string& message) {
    // Without the id check, a late failure of an earlier file would end the one running now.
    if (saver_ && id == id_) {
        End(message);
    } // an ended file says how it ended once complete
}

void AutoSaveControl::Ended() {
    // The news does not say which file is complete, so the whole list is asked. One call may
    // remove several files, and a later call may then find nothing to do.
    for (auto s = ended_.begin(); s != ended_.end();) {
        if (!s->File->Ended()) {
            ++s;
            continue;
        }
        const std::string error = s->File->Error();
        if (error.empty()) {
            Status("Auto Save closed " + s->Name, StatusKind::Info);
        } else if (!s->FailureSaid) {
            Status("Auto Save stopped: " + error, StatusKind::Problem);
        }
        s = ended_.erase(s);
    }
}

std::uint64_t AutoSaveControl::CompletingBytes() const {
    std::uint64_t left = 0;
    for (const Saver& s : ended_) {
        left += s.File->Left(log_);
    }
    return left;
}

std::vector<std::string> AutoSaveControl::CompletingFiles() const {
    std::vector<std::string> names;
    for (const Saver& s : ended_) {
        names.push_back(s.Name);
    }
    return names;
}

void AutoSaveControl::Discard() {
    for (Saver& s : ended_) {
        // Read before Abandon, which drops the queue that is part of this count.
        const std::uint64_t left = s.File->Left(log_);
        s.File->Abandon();
        Status("Auto Save dropped the last " + Grouped(left) + " bytes of " + s.Name, StatusKind::Problem);
    }
    ended_.clear();
}

void AutoSaveControl::Follow() {
    for (Saver& s : ended_) {
        s.File->Follow(log_);
    }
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
               StatusKind::Warning);
    } else {
        Status("Auto Save: the disk has caught up", StatusKind::Info);
    }
}

void AutoSaveControl::Edited(std::uint64_t pos, std::uint64_t removed, std::uint64_t inserted) {
    if (saver_) {
        saver_->Edited(pos, removed, inserted);
    }
    // Ended files follow the log by offsets too, and these move with an edit.
    for (Saver& s : ended_) {
        s.File->Edited(pos, removed, inserted);
    }
}

// To be called while the log still holds its bytes, with AfterClear once it is empty; between the
// two, the savers' offsets refer to text that is gone.
void AutoSaveControl::BeforeClear() {
    if (saver_) {
        saver_->BeforeClear(log_);
    }
    for (Saver& s : ended_) {
        s.File->BeforeClear(log_);
    }
}

void AutoSaveControl::AfterClear() {
    if (saver_) {
        saver_->AfterClear(log_);
    }
    for (Saver& s : ended_) {
        s.File->AfterClear(log_);
    }
}

} // namespace lintrel::terminal
