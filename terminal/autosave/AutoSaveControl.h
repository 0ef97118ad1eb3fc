// SPDX-License-Identifier: GPL-3.0-or-later
// Auto Save from the box's tick to its end: finding a name that takes no
// file's place, following the log, the disk falling behind, and the one way
// it ends (unticked, failed, or the window closing). No widgets.
#pragma once

#include "terminal/autosave/AutoSave.h"
#include "terminal/text/StatusKind.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace lintrel::terminal {

class AutoSaveControl {
public:
    using Opener = std::function<std::unique_ptr<AppendFile>(const std::filesystem::path&, OpenMode,
                                                             std::string& error, bool& exists)>;
    // `post` runs a function later on the owner's thread: the writer's
    // thread hands its news over with it, while this object exists.
    AutoSaveControl(const ByteLog& log, Opener open, std::function<void(std::function<void()>)> post);
    // Waits at most kFinishLimit for files not yet complete, and says in the
    // status what a disk that took longer did not take.
    ~AutoSaveControl();
    AutoSaveControl(const AutoSaveControl&) = delete;
    AutoSaveControl& operator=(const AutoSaveControl&) = delete;

    // Starts into `path`; with CreateNew a taken name gets " (2)", " (3)" ...
    // False when no file could be opened (said in the status).
    bool Start(const std::filesystem::path& path, OpenMode mode);
    // The one way it ends (unticked, failed, or the window closing): the file
    // gets what the log holds now and is completed in the background, never
    // waited for; the status says when it is complete, or that it failed
    // (`failure`, when the writer failed).
    void End(const std::string& failure = {});
    bool Running() const { return saver_ != nullptr; }
    std::string Path() const { return saver_ ? saver_->Path() : std::string(); }

    // The log grew, or the disk made room: the files follow.
    void Follow();
    void Edited(std::uint64_t pos, std::uint64_t removed, std::uint64_t inserted);
    void BeforeClear();
    void AfterClear();

    // The files ended that are not complete yet, and the bytes they lack.
    std::vector<std::string> CompletingFiles() const;
    std::uint64_t CompletingBytes() const;
    // Gives up on those files: what they lack is dropped (said in the
    // status), and nothing is waited for.
    void Discard();

    // A stalled disk is not waited for longer than this when this object goes.
    static constexpr std::chrono::milliseconds kFinishLimit{5000};

    std::function<void(const std::string& text, StatusKind kind)> OnStatus;
    // Running or not, and the file's absolute path while it is.
    std::function<void(bool running, const std::string& path)> OnRunning;

private:
    struct Saver {
        std::unique_ptr<AutoSaver> File;
        std::uint64_t Id = 0;
        std::string Name;
        bool FailureSaid = false;
    };
    void Status(const std::string& text, StatusKind kind);
    // The writer of file `id` failed; the writers that ended say how they did.
    void Failed(std::uint64_t id, const std::string& message);
    void Ended();

    const ByteLog& log_;
    Opener open_;
    std::function<void(std::function<void()>)> post_;
    std::unique_ptr<AutoSaver> saver_;
    std::uint64_t id_ = 0;     // saver_'s, and the last one given
    std::string name_;         // saver_'s file name
    std::vector<Saver> ended_; // ended, being completed
    bool behind_ = false;      // the disk has not taken all the log holds for it
    // The writer's news is dropped once this object is gone.
    std::shared_ptr<AutoSaveControl*> self_;
};

} // namespace lintrel::terminal
