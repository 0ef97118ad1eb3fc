// SPDX-License-Identifier: GPL-3.0-or-later
// Auto Save: the receive log written to a file as it grows, in the background.
#pragma once

#include "terminal/log/LogStore.h"
#include "terminal/system/LogFileSystem.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace lintrel::terminal {

// Which of the log's bytes the file has been given. Received text only ever
// goes at the log's end, so the file follows the log from an offset. Pure.
class AutoSaveTail {
public:
    // Starts at the log's end: what follows belongs to the file.
    explicit AutoSaveTail(const ByteLog& log) : given_(log.Size()) {}

    // The bytes added since, at most `most` of them; the rest stays for the next call.
    std::string Take(const ByteLog& log, std::uint64_t most = UINT64_MAX);
    // How many bytes the log holds that the file has not been given.
    std::uint64_t Behind(const ByteLog& log) const;
    // The file ends at the log's present end: what comes later is not its.
    void Close(const ByteLog& log) { end_ = log.Size(); }
    bool Closed() const { return end_ != kOpen; }
    // Passes over what the file would be given, as if it had been.
    void Skip(const ByteLog& log);
    // The log was emptied: the file goes on from its new start (a closed one has all it gets).
    void Restart();
    // The user replaced `removed` bytes at `pos` by `inserted` ones: what the
    // file has been given stays where it is.
    void Edited(std::uint64_t pos, std::uint64_t removed, std::uint64_t inserted);

private:
    static constexpr std::uint64_t kOpen = UINT64_MAX;
    std::uint64_t given_ = 0;   // the log's bytes before this offset went to the file
    std::uint64_t end_ = kOpen; // once closed: the file gets nothing from here on
};

// Writes to a file on its own thread, so the GUI thread never waits for the
// disk: small writes are gathered for a moment (kGatherTime, or until
// kGather bytes wait) so that a stream of chunks costs one wake-up and one
// write for many, not each; each batch is then written, made durable at least once
// a period, and the file is checked to still be where it was opened. The
// queue is bounded and never copied: a disk that stalls holds the bytes in
// the log, not in a second copy. The first error stops it and is reported
// once, from the writer's thread.
class LogWriter {
public:
    // Called from the writer's thread, and only to hand over: they must not
    // wait, nor call the writer.
    struct Handlers {
        std::function<void(const std::string& message)> Failed; // the writer stopped
        std::function<void()> Room;                             // the queue has room again, as asked
        // After FinishLater: the file is complete and closed (an empty text),
        // or what went wrong on the way.
        std::function<void(const std::string& error)> Ended;
    };
    static constexpr std::size_t kQueueLimit = 16 << 20;
    static constexpr std::size_t kGather = 64 << 10;
    static constexpr std::chrono::milliseconds kGatherTime{20};

    LogWriter(std::unique_ptr<AppendFile> file, Handlers handlers,
              std::chrono::milliseconds syncEvery = std::chrono::seconds(1), std::size_t limit = kQueueLimit);
    ~LogWriter() { Finish(); }
    LogWriter(const LogWriter&) = delete;
    LogWriter& operator=(const LogWriter&) = delete;

    // Queues the bytes as they are (the limit is the caller's to keep, with Room).
    void Write(std::string bytes);
    // How many more bytes the queue takes within its limit.
    std::size_t Room() const;
    // Room is reported once the queue is down to half its limit (at once if it is).
    void AskForRoom();
    std::size_t Queued() const;
    // Writes what is queued, makes it durable and closes the file, waiting at
    // most `timeout`: a disk that takes longer is left to finish on its own
    // thread, which no longer reports anything. The first error met, if any
    // (it was also reported), or why it could not finish in time; else empty.
    std::string Finish(std::chrono::milliseconds timeout = std::chrono::milliseconds::max());
    // As Finish, without waiting: the Ended handler says when it is done.
    // Nothing is to be written after it.
    void FinishLater();
    bool Ended() const;
    // The first error met, if any.
    std::string Error() const;
    // Gives up on the file: what is queued is dropped, the file is closed once
    // the write under way returns, and nothing is reported any more.
    void Abandon();

private:
    struct State;
    static void Run(const std::shared_ptr<State>& state);

    std::shared_ptr<State> state_;
    std::thread thread_;
};

// One Auto Save, from the tick to the untick: the file's name, what of the
// log it has been given, and its writer. Qt-free; the owner passes the log
// and hears of failures and of room through the handlers (from the writer's
// thread: the owner moves them to its own).
class AutoSaver {
public:
    AutoSaver(std::unique_ptr<AppendFile> file, std::string path, const ByteLog& log,
              LogWriter::Handlers handlers, std::size_t queueLimit = LogWriter::kQueueLimit);

    const std::string& Path() const { return path_; }

    // The log grew: what is new goes to the writer, as much as its queue
    // takes. False when the disk is behind and the rest waits in the log:
    // the Room handler says when to call again.
    bool Follow(const ByteLog& log);
    // Bytes the log holds that the file has not been given yet.
    std::uint64_t Behind(const ByteLog& log) const { return tail_.Behind(log); }
    // Bytes the file is to get that the disk has not taken yet.
    std::uint64_t Left(const ByteLog& log) const { return tail_.Behind(log) + writer_.Queued(); }
    // Ends the file at what the log holds now, without waiting: the rest
    // goes as the queue takes it (Follow, on Room), then the file is
    // completed on the writer's thread and the Ended handler says so.
    void Close(const ByteLog& log);
    bool Ended() const { return writer_.Ended(); }
    std::string Error() const { return writer_.Error(); }
    // See LogWriter::Abandon.
    void Abandon() { writer_.Abandon(); }
    // The user typed: see AutoSaveTail::Edited.
    void Edited(std::uint64_t pos, std::uint64_t removed, std::uint64_t inserted) {
        tail_.Edited(pos, removed, inserted);
    }
    // The log is about to be emptied: whatever the file still lacks is queued
    // now, beyond the queue's limit if need be, since the log will not hold it.
    void BeforeClear(const ByteLog& log);
    void AfterClear(const ByteLog& log);
    // Gives the file the rest and completes it within `timeout`; an empty
    // text, or what went wrong.
    std::string Stop(const ByteLog& log, std::chrono::milliseconds timeout);

private:
    std::string path_;
    AutoSaveTail tail_;
    LogWriter writer_;
    bool finishing_ = false; // closed, and given all it gets
};

} // namespace lintrel::terminal
