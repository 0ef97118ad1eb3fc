// SPDX-License-Identifier: GPL-3.0-or-later
// The reader and writer threads of TComm. They never call the owner: they
// post notifications, and on failure they post a hang-up request and end.
#pragma once

#include "CommDevice.h"
#include "Notify.h"
#include "Thread.h"
#include "Timeouts.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace lintrel::serial {

constexpr std::uint32_t kReadChunk = 2048;

// An operation that must end (the worker is stopping, or its direction
// failed) is cancelled and purged again every slice, and given up after the
// limit: the device then keeps it, with its memory, until the system lets go.
constexpr std::chrono::milliseconds kCollectSlice(50);
constexpr std::chrono::milliseconds kCollectLimit(2000);

// Shared by both workers of one opening. When both directions fail at once,
// only the first asks for a hang-up, and the owner refuses to send from then
// on; and the owner learns which operations had to be given up.
class OpeningState {
public:
    // True for the first caller only.
    bool TripHangup() { return !tripped_.exchange(true); }
    bool HangupTripped() const { return tripped_.load(); }

    enum Operation : unsigned { Read = 1, EventWait = 2, Write = 4 };
    void NoteAbandoned(Operation operation) { abandoned_.fetch_or(operation); }
    unsigned Abandoned() const { return abandoned_.load(); }

    // The last reading of the line, made by a worker: the owner's thread
    // reads it here and never has to call into a device that may be wedged.
    // True when it differs from the one before.
    bool Publish(const LineReport& reading) {
        {
            std::lock_guard lock(mutex_);
            read_ = true;
            if (reading_ == reading) {
                return false;
            }
            reading_ = reading;
        }
        readCondition_.notify_all();
        return true;
    }
    std::optional<LineReport> Last() const {
        std::lock_guard lock(mutex_);
        return reading_;
    }
    // The owner's own reading at opening: the link as it stood then.
    void PublishStart(const LineReport& reading) {
        std::lock_guard lock(mutex_);
        reading_ = start_ = reading;
    }
    const LineReport& Start() const { return start_; } // set before the workers start
    // Until a worker has read the line, or the deadline. True when one has.
    bool WaitForReading(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(mutex_);
        return readCondition_.wait_until(lock, deadline, [this] { return read_; });
    }

private:
    std::atomic<bool> tripped_{false};
    std::atomic<unsigned> abandoned_{0};
    mutable std::mutex mutex_;
    std::condition_variable readCondition_;
    bool read_ = false; // by a worker
    std::optional<LineReport> reading_;
    LineReport start_;
};

// Posting helpers shared by both workers.
class TCommWorker : public TThread {
public:
    // Set by the owner before Start(); copies, never closed here.
    CommDevice* CommHandle = nullptr;
    Event* CloseEvent = nullptr;
    std::shared_ptr<serial::NotifyWindow> NotifyWindow;
    std::uint32_t Opening = 0;     // stamped on every notification
    OpeningState* State = nullptr; // the opening's; without one every request is posted
    // How often the reader reads the modem lines and the link (0: never).
    std::chrono::milliseconds LinePoll{0};

protected:
    // Posts the notification, or else a hang-up request; false when it was not posted.
    // `wake` false: see NotifyWindow::Post.
    bool Notify(Notification notification, bool wake = true);
    void NotifyHangup();
    // Ends the record's operation, if one is pending, within the limit from
    // `start`: cancelled and purged (`purge`) again every slice. One the system
    // will not give up goes to the device with `memory`, and `record` is left empty.
    void Settle(std::unique_ptr<IoRecord>& record, const std::shared_ptr<void>& memory, std::uint32_t purge,
                OpeningState::Operation what, Clock::time_point start);
    // Runs before a hang-up request goes out: the worker is about to end.
    virtual void Ending() {}
    // Reads the modem lines and the link into State; true when they changed.
    bool ReadLine();
    // The last ReadLine found a device without modem lines.
    bool LinesUnsupported = false;
};

class TReadThread final : public TCommWorker {
public:
    // Throws std::bad_alloc when there is no memory for its buffer.
    TReadThread();
    ~TReadThread() override { Release(); }

protected:
    void Execute() override;

private:
    bool IssueRead();
    bool CompleteRead();
    // `readAt`: when the read that brought the bytes returned, taken here for
    // every device layer alike (the system's clock: a person reads it).
    // When the chunk a read brought was taken from the device.
    static std::chrono::system_clock::time_point ReadTime(const IoResult& result);
    bool DeliverChunk(const std::uint8_t* bytes, std::uint32_t count,
                      std::chrono::system_clock::time_point readAt);
    bool IssueEventWait();
    bool ProcessEvents(bool collect);
    bool NotifyChunk(ByteBlock buffer, std::uint32_t count, std::chrono::system_clock::time_point readAt);
    bool NotifyLineError(std::uint32_t flags);
    bool NotifyModemChange(std::uint32_t bits);
    // Reads the line when it is due and posts a reading that changed.
    bool PollLine(Clock::time_point now);
    Clock::time_point NextPoll{};
    // A port without modem lines whose link cannot change has nothing to poll:
    // the reader then sleeps until data or a stop comes.
    bool PollStopped = false;
    // Chunks read back to back are posted with one wake-up of the owner's
    // loop, given before the reader waits for anything, or after this many.
    static constexpr int kHeldChunks = 8;
    int Held = 0;
    void WakeOwner();

    // What the system writes into while a read or an event wait is pending:
    // on the heap, so that it can outlive the thread if an operation does.
    struct Memory {
        std::uint8_t Buffer[kReadChunk] = {};
        std::uint32_t EventMask = 0;
    };
    std::shared_ptr<Memory> Storage;
    std::uint8_t* Buffer = nullptr;
    std::unique_ptr<IoRecord> ReadRecord;
    std::unique_ptr<IoRecord> EventRecord;
};

class TWriteThread final : public TCommWorker {
public:
    TWriteThread();
    ~TWriteThread() override { Release(); }

    // The writer's own queue. Thread-safe; false once the writer has ended.
    bool PostBlock(ByteBlock block, std::uint16_t count);
    // A break of `ms` milliseconds, after the bytes posted before it have left the line.
    bool PostBreak(std::uint32_t ms);
    // A mark that is finished once the bytes posted before it have left the
    // device (or its queue stopped shrinking): Idle then means they are out.
    bool PostDrain();
    // Drops the blocks not yet written, stops the one being written where the
    // device has got to, and drops what the device holds where it can say how
    // much; then posts WM_COMM_TXDISCARDED with the count of bytes posted that
    // will not go out. Blocks posted afterwards go after it. False once the writer has ended.
    bool DropQueued();
    // Thread-safe: every block and break handed in has been written, cut or dropped.
    bool Idle() const { return Finished.load() == Handed.load(); }

    // A block whose writes keep finishing empty (under write time-outs) gives up
    // after this many in a row and asks for a hang-up.
    static constexpr int kMaxEmptyWrites = 3;
    // Before a break the device's queue is looked at this often until it is
    // empty; a queue that stops shrinking (a line held by flow control) is
    // waited for this long at most, and the break then goes anyway.
    static constexpr std::chrono::milliseconds kDrainSlice{10};
    static constexpr std::chrono::milliseconds kDrainStall{2000};

protected:
    void Execute() override;
    // Once the owner hears of the hang-up, SendData must already be refused.
    void Ending() override { CloseQueue(); }

private:
    struct Block {
        ByteBlock Data;
        std::uint16_t Count = 0;
        std::uint32_t BreakMs = 0; // a break instead of bytes
        bool DrainOnly = false;    // neither: the device's queue is waited for
    };
    enum class Outcome { Written, Cut, Failed };
    // Holds the line in break; a close cuts it short, and the line is always let go.
    void SendBreak(std::uint32_t ms);
    // Until the bytes written before have left the line; false when the port is closing.
    bool DrainOutput();
    bool TakeBlock(Block& block);
    // True when a discard was asked for; adds the bytes it dropped from the queue to `unsent`.
    bool TakeDiscard(std::uint64_t& unsent);
    bool FinishDiscard(std::uint64_t unsent);
    void CloseQueue();
    // Cut: a discard stopped it, and `cut` grew by the bytes of it that did not go.
    Outcome WriteBlock(Block& block, std::uint64_t& cut);
    // After a block was not written: the pending write ends, or is given up with the block.
    void SettleWrite(Block& block);

    std::unique_ptr<IoRecord> Record;
    std::mutex QueueMutex;
    std::deque<Block> Queue;
    bool QueueClosed = false;
    Event QueueInput;   // set while the queue holds a block
    Event DiscardInput; // set while a discard waits for the writer
    bool DiscardAsked = false;
    std::uint64_t Dropped = 0; // bytes of blocks dropped from the queue for it
    // Blocks and breaks handed in, and those done with: the owner can tell
    // that nothing is left to go without waiting for a notification.
    std::atomic<std::uint64_t> Handed{0};
    std::atomic<std::uint64_t> Finished{0};
};

} // namespace lintrel::serial
