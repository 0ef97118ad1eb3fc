// Auto Save: the receive log written to a file as it grows, in the background.
#pragma once

#include "LogStore.h"
#include "system/LogFileSystem.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace lintrel::terminal {

// Which of the log's bytes the file holds. A byte is final once nothing can
// be put in front of it: everything but a final CR LF, which the next chunk
// is inserted before. The file holds the final bytes from the start on; the
// rest follows at Flush. Pure.
class AutoSaveTail {
public:
    // Starts at the log's end, before its final break if it has one: what follows belongs to the file.
    explicit AutoSaveTail(const LogStore& log);

    // After the receive handler changed the log: the bytes that became final.
    std::string Advance(const LogStore& log);
    // Everything not yet written, held-back break included: for the end of the
    // file, or before the log is emptied.
    std::string Flush(const LogStore& log);
    // The log was emptied: the file goes on from its new start.
    void Restart() { written_ = 0; }
    // The user replaced `removed` bytes at `pos` by `inserted` ones: typed text
    // is not received data, so what the file holds stays where it is.
    void Edited(std::uint64_t pos, std::uint64_t removed, std::uint64_t inserted);

private:
    std::uint64_t written_ = 0; // the log's bytes before this offset are in the file
};

// Writes to a file on its own thread, so the GUI thread never waits for the
// disk: each batch is written as soon as it comes, and made durable at least
// once a second. The first error stops it and is reported once, from the
// writer's thread.
class LogWriter {
public:
    using ErrorHandler = std::function<void(const std::string& message)>;

    LogWriter(std::unique_ptr<AppendFile> file, ErrorHandler onError,
              std::chrono::milliseconds syncEvery = std::chrono::seconds(1));
    ~LogWriter() { Finish(); }
    LogWriter(const LogWriter&) = delete;
    LogWriter& operator=(const LogWriter&) = delete;

    void Write(std::string bytes);
    // Writes what is queued, makes it durable and closes the file; the first
    // error met, if any (it was also reported), else an empty text.
    std::string Finish();

private:
    void Run();

    std::unique_ptr<AppendFile> file_;
    ErrorHandler onError_;
    const std::chrono::milliseconds syncEvery_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::string queued_;
    bool stopping_ = false;
    std::string error_; // the first one; written by the writer's thread before it ends
    std::thread thread_;
};

} // namespace lintrel::terminal
