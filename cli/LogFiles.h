// SPDX-License-Identifier: GPL-3.0-or-later
// The console program's log: the terminal's log as the window's Auto Save
// writes it (its text, or the bytes as they came), or the text with a time
// on each line; rotated at a size or daily without a byte lost or written
// twice (a file ends and the next begins between two chunks). The log in
// memory is emptied now and then, so a service that runs for months keeps
// a few megabytes. No widgets.
#pragma once

#include "cli/LogRotation.h"
#include "terminal/Terminal.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace lintrel::cli {

// The log's text with each line after the time its chunk was read.
class TimedLog final : public terminal::ByteLog {
public:
    std::uint64_t Size() const override { return text_.size(); }
    std::string Slice(std::uint64_t pos, std::uint64_t length) const override {
        if (pos >= text_.size()) {
            return {};
        }
        // Within the text both fit a size_t, on 32-bit Windows too.
        return text_.substr(static_cast<std::size_t>(pos),
                            static_cast<std::size_t>(std::min<std::uint64_t>(length, text_.size() - pos)));
    }
    void Add(std::string_view text, std::string_view stamp);
    void Clear() { std::string().swap(text_); }

private:
    std::string text_;
    bool atLineStart_ = true;
};

class LogFiles {
public:
    enum class Kind { Text, Raw, Timed };
    struct Services {
        terminal::AutoSaveControl::Opener Open;
        std::function<void(std::function<void()>)> Post;
        std::function<std::chrono::system_clock::time_point()> Now;
        std::function<bool(std::time_t, std::tm&)> LocalTime;
    };
    LogFiles(terminal::Terminal& terminal, Services services);

    // Starts into `path` (appended to; with rotation a dated name beside it).
    bool Start(const std::string& path, Kind kind, Rotation rotation);
    void End();
    bool Running() const { return control_ && control_->Running(); }
    std::string Path() const { return control_ ? control_->Path() : std::string(); }

    // From the terminal: before a chunk goes into the log (a file may end
    // first), and after the log changed.
    void BeforeChunk(std::chrono::system_clock::time_point at);
    void LogChanged(const terminal::LogChange& change, std::string_view stamp);
    // Around emptying the terminal's log: the files get all of it first.
    void BeforeClear();
    void AfterClear();

    std::function<void(const std::string& text, terminal::StatusKind kind)> OnStatus;
    // The file failed: nothing more is written to it.
    std::function<void(const std::string& error)> OnFailed;

private:
    const terminal::ByteLog& Source() const;
    bool Open(std::chrono::system_clock::time_point at);
    int Today(std::chrono::system_clock::time_point at) const;

    terminal::Terminal& terminal_;
    Services services_;
    TimedLog timed_;
    std::unique_ptr<terminal::AutoSaveControl> control_;
    std::string path_;
    Kind kind_ = Kind::Text;
    Rotation rotation_;
    std::uint64_t written_ = 0; // what the present file was given
    std::uint64_t seen_ = 0;    // the source's size when written_ was last counted
    int fileDay_ = 0;
    std::chrono::system_clock::time_point lastNamed_{}; // the time in the last file's name
    bool ending_ = false;                               // End was asked for: the file's end is no failure
    std::string filePath_;                              // the file being written, or last written
    bool failed_ = false;                               // the file stopped by itself: its reason comes next
};

} // namespace lintrel::cli
