// SPDX-License-Identifier: GPL-3.0-or-later
// Save Log in the background: the log as it was when the save began, written
// to a file while the window goes on. Pure: no Qt.
#pragma once

#include "terminal/log/ByteLog.h"
#include "terminal/log/LineClock.h"
#include "terminal/log/ReceiveLog.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace lintrel::terminal {

// Where a saved file's bytes come from, slice by slice, on the owner's
// thread. What it gives is fixed when it is made, however the log grows.
class SaveSource {
public:
    virtual ~SaveSource() = default;
    // The file's length.
    virtual std::uint64_t Total() const = 0;
    // Appends the next bytes to `out`: at most `max`, at least one while any
    // are left. False once all were given.
    virtual bool Next(std::string& out, std::size_t max) = 0;
    // Whether the user's edit of the log at `pos` changes what is still to come.
    virtual bool EditReaches(std::uint64_t /*pos*/) const { return true; }
};

// A byte log's bytes as they are now: the log's text as stored (LogStore),
// or the raw bytes as received (RawCapture).
class ByteLogSource final : public SaveSource {
public:
    // `edited`: the user's edits change these bytes (the log's text; not the bytes as received).
    explicit ByteLogSource(const ByteLog& log, bool edited = true)
        : log_(log), total_(log.Size()), edited_(edited) {}
    std::uint64_t Total() const override { return total_; }
    bool Next(std::string& out, std::size_t max) override;
    bool EditReaches(std::uint64_t pos) const override { return edited_ && pos < total_; }

private:
    const ByteLog& log_;
    std::uint64_t total_;
    bool edited_;
    std::uint64_t at_ = 0;
};

// The log with each timed line after its time: LineTimes::TextWithTimes.
class TimedLogSource final : public SaveSource {
public:
    TimedLogSource(const ByteLog& log, const LineTimes& times, const LocaleSettings& locale)
        : text_(log, times, locale) {}
    std::uint64_t Total() const override { return text_.Size(); }
    bool Next(std::string& out, std::size_t max) override { return text_.Next(out, max); }
    // An edit past the log it times changes nothing it gives.
    bool EditReaches(std::uint64_t pos) const override { return pos < text_.LogSize(); }

private:
    TimedText text_;
};

// One Save Log. The owner's thread makes the file's bytes, a few
// milliseconds at a time (Step, from its event loop), and the job's own
// thread writes them: the owner never waits for the disk, and holds at most
// `queueLimit` bytes that the disk has not taken. The file is written as
// SaveLogFile writes it: created, or replaced where it stands. A save that
// fails or is cancelled leaves no part of a file behind (only a regular file
// is removed: never a device such as /dev/null).
//
// The source reads the log as it goes. Received text may be appended
// meanwhile (it is not saved), but before any other change to the log (the
// user types into it, or Clear Log) the owner must call BeforeLogChange,
// which copies out what is still to be saved.
// What the log shows, as UTF-8 text: no escape sequences, characters as drawn.
class ShownTextSource final : public SaveSource {
public:
    explicit ShownTextSource(const ReceiveLog& log) : log_(log), end_(log.Store().Size()) {}
    // The log's bytes it covers: the text may be longer or shorter.
    std::uint64_t Total() const override { return end_; }
    bool Next(std::string& out, std::size_t max) override;
    bool EditReaches(std::uint64_t pos) const override { return pos < end_; }

private:
    const ReceiveLog& log_;
    std::uint64_t end_;
    std::uint64_t at_ = 0;
};

class SaveJob {
public:
    static constexpr std::size_t kQueueLimit = 16 << 20;
    static constexpr std::size_t kSlice = 64 << 10; // made in well under a millisecond

    // Starts the writer, which creates the file (`pathForMessage` names it in errors).
    SaveJob(std::unique_ptr<SaveSource> source, std::string path, std::string pathForMessage,
            std::size_t queueLimit = kQueueLimit);
    // Cancels a job not finished (see Cancel) and ends the writer.
    ~SaveJob();
    SaveJob(const SaveJob&) = delete;
    SaveJob& operator=(const SaveJob&) = delete;

    // Makes slices for the writer for about `budget`. While the writer holds
    // its limit it waits for room, within the budget, rather than return at
    // once, so that a zero-timer calling it does not spin. False once the job
    // is finished: the file is complete, or it failed, or was cancelled.
    bool Step(std::chrono::milliseconds budget);

    // Bytes written to the file so far, and in all.
    std::uint64_t Done() const;
    std::uint64_t Total() const { return total_; }
    bool Finished() const;
    // Once finished: empty when the file is complete (or the job was
    // cancelled), else SaveLogFile's text for the error.
    std::string Error() const;

    // Stops at once: nothing more is written and the partial file is removed.
    // Waits only for the write under way (one slice).
    void Cancel();
    // The log is about to change other than at its end: what is not saved
    // yet is copied out now, so the file still holds the log as it was.
    void BeforeLogChange();
    // The same before the user's edit at `pos`: only what the edit reaches is copied out.
    void BeforeLogEdit(std::uint64_t pos);

private:
    void Write(); // the writer's thread
    void Join();

    std::unique_ptr<SaveSource> source_;
    const std::string path_;
    const std::string pathForMessage_;
    const std::size_t limit_;
    const std::uint64_t total_;
    bool produced_ = false; // the source gave all it has
    bool copied_ = false;   // the rest of the source was copied out of the log

    mutable std::mutex mutex_;
    std::condition_variable wake_;     // the writer has something to do
    std::condition_variable progress_; // a slice was written, or the writer ended
    std::deque<std::string> queue_;
    std::size_t queued_ = 0;
    std::uint64_t written_ = 0;
    bool closing_ = false; // every slice is queued: the file is to be completed
    bool cancelled_ = false;
    bool ended_ = false;
    std::string error_;
    std::thread writer_;
};

} // namespace lintrel::terminal
