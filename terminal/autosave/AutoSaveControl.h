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

namespace lintrel::terminal {

class AutoSaveControl {
public:
    using Opener = std::function<std::unique_ptr<AppendFile>(const std::filesystem::path&, OpenMode,
                                                             std::string& error, bool& exists)>;
    // `post` runs a function later on the owner's thread: the writer's
    // thread hands its news over with it, while this object exists.
    AutoSaveControl(const ByteLog& log, Opener open, std::function<void(std::function<void()>)> post);
    ~AutoSaveControl();
    AutoSaveControl(const AutoSaveControl&) = delete;
    AutoSaveControl& operator=(const AutoSaveControl&) = delete;

    // Starts into `path`; with CreateNew a taken name gets " (2)", " (3)" ...
    // False when no file could be opened (said in the status).
    bool Start(const std::filesystem::path& path, OpenMode mode);
    // The one way it ends: the file is given the rest and completed, and the
    // status says how it went (`failure`, when the writer failed).
    void End(const std::string& failure = {});
    bool Running() const { return saver_ != nullptr; }
    std::string Path() const { return saver_ ? saver_->Path() : std::string(); }

    // The log grew, or the disk made room: the file follows.
    void Follow();
    void Edited(std::uint64_t pos, std::uint64_t removed, std::uint64_t inserted);
    void BeforeClear();
    void AfterClear();

    // A stalled disk is not waited for longer than this when it ends.
    static constexpr std::chrono::milliseconds kFinishLimit{5000};

    std::function<void(const std::string& text, StatusKind kind)> OnStatus;
    // Running or not, and the file's absolute path while it is.
    std::function<void(bool running, const std::string& path)> OnRunning;

private:
    void Status(const std::string& text, StatusKind kind);

    const ByteLog& log_;
    Opener open_;
    std::function<void(std::function<void()>)> post_;
    std::unique_ptr<AutoSaver> saver_;
    bool behind_ = false; // the disk has not taken all the log holds for it
    // The writer's news is dropped once this object is gone.
    std::shared_ptr<AutoSaveControl*> self_;
};

} // namespace lintrel::terminal
