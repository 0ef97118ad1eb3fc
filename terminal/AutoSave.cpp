/*
 * Works out which bytes of a growing log still have to go to a file, and takes them there on a
 * background thread. The tail holds one offset into the log and turns each change into the bytes
 * to append. The writer queues those bytes under a mutex; its thread takes the whole queue at
 * once, writes it and syncs it when due. After an error the thread goes on emptying the queue but
 * drops what it takes, until Finish ends it.
 */
#include "AutoSave.h"

#include <algorithm>

namespace lintrel::terminal {

AutoSaveTail::AutoSaveTail(const LogStore& log) : written_(log.Size() - (log.EndsWithBreak() ? 2 : 0)) {}

std::string AutoSaveTail::Advance(const LogStore& log) {
    const std::uint64_t final = log.Size() - (log.EndsWithBreak() ? 2 : 0);
    // After a Flush written_ stands behind the final break, past this value; the test keeps the
    // unsigned difference below from wrapping.
    if (final <= written_) {
        return {};
    }
    std::string bytes = log.Slice(written_, final - written_);
    written_ = final;
    return bytes;
}

std::string AutoSaveTail::Flush(const LogStore& log) {
    if (log.Size() <= written_) {
        return {};
    }
    std::string bytes = log.Slice(written_, log.Size() - written_);
    written_ = log.Size();
    return bytes;
}

// With written_ at 100, replacing 5 bytes at 10 by 8 moves it to 103; replacing 20 at 90 reaches
// past it, so it lands right behind the inserted text.
void AutoSaveTail::Edited(std::uint64_t pos, std::uint64_t removed, std::uint64_t inserted) {
    if (pos >= written_) {
        return;
    }
    // Bytes of the file that the edit removed from the log are gone from the
    // log only; what it put in their place is not written either.
    written_ = pos + removed <= written_ ? written_ - removed + inserted : pos + inserted;
}

LogWriter::LogWriter(std::unique_ptr<AppendFile> file, ErrorHandler onError,
                     std::chrono::milliseconds syncEvery)
    : file_(std::move(file)), onError_(std::move(onError)), syncEvery_(syncEvery) {
    thread_ = std::thread([this] { Run(); });
}

std::string LogWriter::Finish() {
    if (thread_.joinable()) {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }
    // Read without the lock: the join above has ended the only thread that writes it.
    return error_;
}

void LogWriter::Write(std::string bytes) {
    if (bytes.empty()) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        queued_ += bytes;
    }
    wake_.notify_one();
}

void LogWriter::Run() {
    using Clock = std::chrono::steady_clock;
    bool failed = false;
    bool unsynced = false;
    auto lastSync = Clock::now();
    const auto fail = [&](const std::string& message) {
        failed = true;
        error_ = message;
        if (onError_) {
            onError_(message);
        }
    };
    for (;;) {
        std::string batch;
        bool stopping = false;
        {
            std::unique_lock lock(mutex_);
            // The time-out wakes the thread on a quiet line too, so bytes written earlier still
            // get synced.
            wake_.wait_for(lock, syncEvery_, [this] { return stopping_ || !queued_.empty(); });
            batch.swap(queued_);
            // Read under the same lock as the queue, so the last batch holds all that was queued
            // before Finish.
            stopping = stopping_;
        }
        std::string error;
        if (!failed && !batch.empty()) {
            if (file_->Write(batch.data(), batch.size(), error)) {
                unsynced = true;
            } else {
                fail(error);
            }
        }
        const bool due = Clock::now() - lastSync >= syncEvery_;
        if (!failed && unsynced && (due || stopping)) {
            if (file_->Sync(error)) {
                unsynced = false;
                lastSync = Clock::now();
            } else {
                fail(error);
            }
        }
        if (stopping) {
            break;
        }
    }
    file_.reset(); // closed on this thread, after its last write
}

} // namespace lintrel::terminal
