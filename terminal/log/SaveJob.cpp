// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminal/log/SaveJob.h"

#include "terminal/log/LogFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>

namespace lintrel::terminal {

namespace {

// What a source still had to give, copied out of the log it read.
class CopiedSource final : public SaveSource {
public:
    CopiedSource(SaveSource& from, std::uint64_t total) : total_(total) {
        // In pieces, so that a long rest is never moved as it grows.
        constexpr std::size_t kPiece = 1 << 20;
        for (bool more = true; more;) {
            std::string piece;
            piece.reserve(kPiece);
            while (piece.size() < kPiece && (more = from.Next(piece, kPiece - piece.size()))) {
            }
            if (!piece.empty()) {
                pieces_.push_back(std::move(piece));
            }
        }
    }
    std::uint64_t Total() const override { return total_; }
    bool EditReaches(std::uint64_t) const override { return false; }
    bool Next(std::string& out, std::size_t max) override {
        if (pieces_.empty()) {
            return false;
        }
        const std::string& piece = pieces_.front();
        const std::size_t take = std::min(std::max<std::size_t>(max, 1), piece.size() - at_);
        out.append(piece, at_, take);
        at_ += take;
        if (at_ == piece.size()) {
            pieces_.pop_front();
            at_ = 0;
        }
        return true;
    }

private:
    std::uint64_t total_;
    std::deque<std::string> pieces_;
    std::size_t at_ = 0; // in the first piece
};

// A partial file goes; what is not a regular file (a device, a link) is not ours to remove.
void RemovePartial(const std::string& path) {
    std::error_code error;
    if (std::filesystem::symlink_status(path, error).type() == std::filesystem::file_type::regular) {
        std::remove(path.c_str());
    }
}

} // namespace

bool ByteLogSource::Next(std::string& out, std::size_t max) {
    if (at_ >= total_) {
        return false;
    }
    const std::uint64_t take = std::min<std::uint64_t>(std::max<std::size_t>(max, 1), total_ - at_);
    if (out.empty()) {
        out = log_.Slice(at_, take);
    } else {
        out += log_.Slice(at_, take);
    }
    at_ += take;
    return true;
}

SaveJob::SaveJob(std::unique_ptr<SaveSource> source, std::string path, std::string pathForMessage,
                 std::size_t queueLimit)
    : source_(std::move(source)), path_(std::move(path)), pathForMessage_(std::move(pathForMessage)),
      limit_(std::max<std::size_t>(queueLimit, 1)), total_(source_->Total()) {
    writer_ = std::thread([this] { Write(); });
}

SaveJob::~SaveJob() {
    Cancel();
}

void SaveJob::Join() {
    if (writer_.joinable()) {
        writer_.join();
    }
}

bool SaveJob::Step(std::chrono::milliseconds budget) {
    const auto deadline = std::chrono::steady_clock::now() + budget;
    std::unique_lock lock(mutex_);
    for (;;) {
        if (ended_) {
            lock.unlock();
            Join();
            return false;
        }
        const auto room = [this] { return error_.empty() && !closing_ && queued_ < limit_; };
        if (!room()) {
            // The disk is behind, or the file is being completed: wait for it, not in a spin.
            if (!progress_.wait_until(lock, deadline, [&] { return ended_ || room(); })) {
                return true;
            }
            continue;
        }
        if (produced_) {
            closing_ = true;
            wake_.notify_one();
            continue;
        }
        // The source reads the log, which is the owner's: made without the lock.
        const std::size_t most = std::min(limit_ - queued_, kSlice);
        lock.unlock();
        std::string slice;
        produced_ = !source_->Next(slice, most);
        lock.lock();
        if (!slice.empty()) {
            queued_ += slice.size();
            queue_.push_back(std::move(slice));
            wake_.notify_one();
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return true;
        }
    }
}

std::uint64_t SaveJob::Done() const {
    std::lock_guard lock(mutex_);
    return written_;
}

bool SaveJob::Finished() const {
    std::lock_guard lock(mutex_);
    return ended_;
}

std::string SaveJob::Error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

void SaveJob::Cancel() {
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
    }
    wake_.notify_one();
    Join();
}

void SaveJob::BeforeLogEdit(std::uint64_t pos) {
    // Typing at the log's end, where the caret stands while it follows, reaches nothing saved.
    if (!copied_ && source_->EditReaches(pos)) {
        BeforeLogChange();
    }
}

void SaveJob::BeforeLogChange() {
    if (produced_ || copied_ || Finished()) {
        return;
    }
    source_ = std::make_unique<CopiedSource>(*source_, total_);
    copied_ = true;
}

void SaveJob::Write() {
    // As SaveLogFile: the target itself, created or truncated.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path_.c_str(), "wb"), &std::fclose);
    const int openError = errno;
    std::unique_lock lock(mutex_);
    bool failed = false;
    bool complete = false;
    if (!file) {
        error_ = CannotCreateText(pathForMessage_, openError);
    }
    while (file) {
        wake_.wait(lock, [this] { return cancelled_ || closing_ || !queue_.empty(); });
        if (cancelled_) {
            break;
        }
        if (queue_.empty()) {
            lock.unlock();
            // Flushed before closing: not every C library's fclose reports the buffer it could not write.
            complete = std::fflush(file.get()) == 0 && std::fclose(file.release()) == 0;
            lock.lock();
            failed = !complete;
            break;
        }
        std::string slice = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        const bool written = std::fwrite(slice.data(), 1, slice.size(), file.get()) == slice.size();
        lock.lock();
        queued_ -= slice.size();
        if (!written) {
            failed = true;
            break;
        }
        written_ += slice.size();
        progress_.notify_all();
    }
    if (failed) {
        error_ = kStreamWriteError;
    }
    queue_.clear();
    queued_ = 0;
    const bool opened = file || complete || failed;
    lock.unlock();
    file.reset();
    if (opened && !complete) {
        RemovePartial(path_);
    }
    lock.lock();
    ended_ = true;
    progress_.notify_all();
}

bool ShownTextSource::Next(std::string& out, std::size_t max) {
    if (at_ >= end_) {
        return false;
    }
    // A character drawn for several bytes goes with the slice it starts in.
    const std::uint64_t to = std::min<std::uint64_t>(end_, at_ + std::max<std::size_t>(max / 2, 1));
    out += log_.ShownText(at_, to);
    at_ = to;
    return true;
}

} // namespace lintrel::terminal
