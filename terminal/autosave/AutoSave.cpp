// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminal/autosave/AutoSave.h"

#include <algorithm>

namespace lintrel::terminal {

std::string AutoSaveTail::Take(const ByteLog& log, std::uint64_t most) {
    const std::uint64_t count = std::min(Behind(log), most);
    if (count == 0) {
        return {};
    }
    std::string bytes = log.Slice(given_, count);
    given_ += count;
    return bytes;
}

std::uint64_t AutoSaveTail::Behind(const ByteLog& log) const {
    const std::uint64_t end = std::min(log.Size(), end_);
    return end > given_ ? end - given_ : 0;
}

void AutoSaveTail::Restart() {
    given_ = 0;
    if (Closed()) {
        end_ = 0;
    }
}

void AutoSaveTail::Skip(const ByteLog& log) {
    given_ = std::max(given_, std::min(log.Size(), end_));
}

void AutoSaveTail::Edited(std::uint64_t pos, std::uint64_t removed, std::uint64_t inserted) {
    // Where the byte at `at` is after the edit; one the edit removed goes to its end.
    const auto moved = [&](std::uint64_t at) {
        return pos + removed <= at ? at - removed + inserted : pos + inserted;
    };
    if (Closed() && pos < end_) {
        end_ = moved(end_);
    }
    if (pos >= given_) {
        return; // after what the file has: it follows with the rest
    }
    // Bytes the file has that the edit removed from the log are gone from the
    // log only; what it put in their place is not written either.
    given_ = moved(given_);
}

// What the writer's thread shares with its owner; the thread holds it too,
// so it may outlive the owner when a stalled disk is left to finish.
struct LogWriter::State {
    std::unique_ptr<AppendFile> File;
    Handlers Report;
    std::chrono::milliseconds SyncEvery{1000};
    std::size_t Limit = 0;

    mutable std::mutex Mutex;
    std::condition_variable Wake;
    std::condition_variable Done;
    std::deque<std::string> Queue;
    std::size_t Queued = 0; // bytes in Queue and in the batch being written
    bool Wanted = false;    // the owner waits to hear of room
    bool Stopping = false;
    bool Abandoned = false; // the rest is dropped
    bool Ended = false;
    std::string Error; // the first one
};

LogWriter::LogWriter(std::unique_ptr<AppendFile> file, Handlers handlers, std::chrono::milliseconds syncEvery,
                     std::size_t limit)
    : state_(std::make_shared<State>()) {
    state_->File = std::move(file);
    state_->Report = std::move(handlers);
    state_->SyncEvery = syncEvery;
    state_->Limit = limit;
    thread_ = std::thread([state = state_] { Run(state); });
}

void LogWriter::Write(std::string bytes) {
    if (bytes.empty()) {
        return;
    }
    bool wake = false;
    {
        std::lock_guard lock(state_->Mutex);
        if (!state_->Error.empty() || state_->Abandoned) {
            return; // nothing is written any more
        }
        const std::size_t before = state_->Queued;
        state_->Queued += bytes.size();
        // Wake the writer when there is a first byte to gather, and again when enough have come.
        wake = state_->Queue.empty() || (before < kGather && state_->Queued >= kGather);
        if (!state_->Queue.empty() && state_->Queue.back().size() + bytes.size() <= kGather) {
            state_->Queue.back() += bytes;
        } else {
            state_->Queue.push_back(std::move(bytes));
        }
    }
    if (wake) {
        state_->Wake.notify_one();
    }
}

std::size_t LogWriter::Room() const {
    std::lock_guard lock(state_->Mutex);
    if (!state_->Error.empty()) {
        return SIZE_MAX; // nothing is written any more: nothing to hold back for
    }
    return state_->Queued >= state_->Limit ? 0 : state_->Limit - state_->Queued;
}

void LogWriter::AskForRoom() {
    std::lock_guard lock(state_->Mutex);
    if (state_->Queued > state_->Limit / 2) {
        state_->Wanted = true;
    } else if (state_->Report.Room) {
        state_->Report.Room(); // there is room already
    }
}

std::size_t LogWriter::Queued() const {
    std::lock_guard lock(state_->Mutex);
    return state_->Queued;
}

std::string LogWriter::Finish(std::chrono::milliseconds timeout) {
    if (!thread_.joinable()) {
        std::lock_guard lock(state_->Mutex);
        return state_->Error;
    }
    std::unique_lock lock(state_->Mutex);
    state_->Stopping = true;
    state_->Wake.notify_one();
    const bool ended = timeout == std::chrono::milliseconds::max()
                           ? (state_->Done.wait(lock, [&] { return state_->Ended; }), true)
                           : state_->Done.wait_for(lock, timeout, [&] { return state_->Ended; });
    if (!ended) {
        // The disk has stalled: it finishes on its own thread, telling nobody.
        const std::size_t left = state_->Queued;
        state_->Report = {};
        lock.unlock();
        thread_.detach();
        return "the disk did not take the last " + std::to_string(left) + " bytes within " +
               std::to_string(timeout.count() / 1000) + " s";
    }
    const std::string error = state_->Error;
    lock.unlock();
    thread_.join();
    return error;
}

void LogWriter::FinishLater() {
    {
        std::lock_guard lock(state_->Mutex);
        state_->Stopping = true;
    }
    state_->Wake.notify_one();
}

bool LogWriter::Ended() const {
    std::lock_guard lock(state_->Mutex);
    return state_->Ended;
}

std::string LogWriter::Error() const {
    std::lock_guard lock(state_->Mutex);
    return state_->Error;
}

void LogWriter::Abandon() {
    {
        std::lock_guard lock(state_->Mutex);
        state_->Report = {};
        state_->Queue.clear();
        state_->Queued = 0;
        state_->Abandoned = true;
        state_->Stopping = true;
    }
    state_->Wake.notify_one();
    if (thread_.joinable()) {
        thread_.detach(); // a write the disk holds cannot be called back
    }
}

void LogWriter::Run(const std::shared_ptr<State>& state) {
    using Clock = std::chrono::steady_clock;
    bool unsynced = false;
    auto lastSync = Clock::now();
    // Handlers run under the lock, so none runs once Finish has let go of them.
    const auto fail = [&](const std::string& message) {
        std::lock_guard lock(state->Mutex);
        state->Error = message;
        // What is queued will never be written: the room is there again.
        state->Queue.clear();
        state->Queued = 0;
        if (state->Report.Failed) {
            state->Report.Failed(message);
        }
    };
    bool failed = false;
    bool abandoned = false;
    for (;;) {
        std::deque<std::string> batch;
        bool stopping = false;
        {
            std::unique_lock lock(state->Mutex);
            state->Wake.wait_for(lock, state->SyncEvery,
                                 [&] { return state->Stopping || !state->Queue.empty(); });
            if (!state->Stopping && !state->Queue.empty() && state->Queued < kGather) {
                state->Wake.wait_for(lock, kGatherTime,
                                     [&] { return state->Stopping || state->Queued >= kGather; });
            }
            batch.swap(state->Queue);
            stopping = state->Stopping;
            abandoned = state->Abandoned;
        }
        std::string error;
        for (const std::string& bytes : batch) {
            if (failed || abandoned) {
                break;
            }
            if (state->File->Write(bytes.data(), bytes.size(), error)) {
                unsynced = true;
            } else {
                fail(error);
                failed = true;
            }
            if (failed) {
                break;
            }
            std::lock_guard lock(state->Mutex);
            abandoned = state->Abandoned;
            state->Queued -= std::min(state->Queued, bytes.size());
            if (state->Wanted && state->Queued <= state->Limit / 2) {
                state->Wanted = false;
                if (state->Report.Room) {
                    state->Report.Room();
                }
            }
        }
        if (abandoned) {
            break;
        }
        const bool due = Clock::now() - lastSync >= state->SyncEvery;
        if (!failed && (due || stopping)) {
            // The file must still be where it was opened: a folder deleted
            // under it would swallow everything from then on.
            if (!state->File->StillThere(error)) {
                fail(error);
                failed = true;
            } else if (unsynced) {
                if (state->File->Sync(error)) {
                    unsynced = false;
                    lastSync = Clock::now();
                } else {
                    fail(error);
                    failed = true;
                }
            } else {
                lastSync = Clock::now();
            }
        }
        if (stopping) {
            break;
        }
    }
    state->File.reset(); // closed on this thread, after its last write
    std::lock_guard lock(state->Mutex);
    state->Ended = true;
    state->Done.notify_all();
    if (state->Report.Ended) {
        state->Report.Ended(state->Error);
    }
}

AutoSaver::AutoSaver(std::unique_ptr<AppendFile> file, std::string path, const ByteLog& log,
                     LogWriter::Handlers handlers, std::size_t queueLimit)
    : path_(std::move(path)), tail_(log),
      writer_(std::move(file), std::move(handlers), std::chrono::seconds(1), queueLimit) {}

bool AutoSaver::Follow(const ByteLog& log) {
    if (!writer_.Error().empty()) {
        tail_.Skip(log); // nothing is written any more: nothing to copy, nor to wait for
    } else {
        writer_.Write(tail_.Take(log, writer_.Room()));
    }
    if (tail_.Behind(log) != 0) {
        writer_.AskForRoom();
        return false;
    }
    if (tail_.Closed() && !finishing_) {
        finishing_ = true;
        writer_.FinishLater();
    }
    return true;
}

void AutoSaver::Close(const ByteLog& log) {
    tail_.Close(log);
    Follow(log);
}

void AutoSaver::BeforeClear(const ByteLog& log) {
    if (!writer_.Error().empty()) {
        tail_.Skip(log);
    } else {
        writer_.Write(tail_.Take(log));
    }
}

void AutoSaver::AfterClear(const ByteLog& log) {
    tail_.Restart();
    if (tail_.Closed()) {
        Follow(log); // it has all it gets
    }
}

std::string AutoSaver::Stop(const ByteLog& log, std::chrono::milliseconds timeout) {
    BeforeClear(log); // the rest, whatever the queue's limit
    return writer_.Finish(timeout);
}

} // namespace lintrel::terminal
