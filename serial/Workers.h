// The reader and writer threads of TComm. They never call the owner: they
// post notifications, and on failure they post a hang-up request and end.
#pragma once

#include "CommDevice.h"
#include "Notify.h"
#include "Thread.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

namespace lintrel::serial {

constexpr std::uint32_t kReadChunk = 2048;

// Shared by both workers of one opening: when both directions fail at once,
// only the first asks for a hang-up, and the owner refuses to send from then on.
class HangupLatch {
public:
    // True for the first caller only.
    bool Trip() { return !tripped_.exchange(true); }
    bool Tripped() const { return tripped_.load(); }

private:
    std::atomic<bool> tripped_{false};
};

// Posting helpers shared by both workers.
class TCommWorker : public TThread {
public:
    // Set by the owner before Start(); copies, never closed here.
    CommDevice* CommHandle = nullptr;
    Event* CloseEvent = nullptr;
    std::shared_ptr<serial::NotifyWindow> NotifyWindow;
    std::uint32_t Opening = 0;     // stamped on every notification
    HangupLatch* Hangup = nullptr; // the opening's; without one every request is posted

protected:
    // Posts the notification, or else a hang-up request; false when it was not posted.
    bool Notify(Notification notification);
    void NotifyHangup();
    // Runs before a hang-up request goes out: the worker is about to end.
    virtual void Ending() {}
};

class TReadThread final : public TCommWorker {
public:
    ~TReadThread() override { Release(); }

protected:
    void Execute() override;

private:
    bool IssueRead();
    bool CompleteRead();
    bool DeliverChunk(const std::uint8_t* bytes, std::uint32_t count);
    bool IssueEventWait();
    bool ProcessEvents(bool collect);
    bool NotifyChunk(ByteBlock buffer, std::uint32_t count);
    bool NotifyLineError(std::uint32_t flags);
    bool NotifyModemChange(std::uint32_t bits);

    std::uint8_t Buffer[kReadChunk] = {};
    std::uint32_t EventMask = 0;
    std::unique_ptr<IoRecord> ReadRecord;
    std::unique_ptr<IoRecord> EventRecord;
};

class TWriteThread final : public TCommWorker {
public:
    TWriteThread();
    ~TWriteThread() override { Release(); }

    // The writer's own queue. Thread-safe; false once the writer has ended.
    bool PostBlock(ByteBlock block, std::uint16_t count);

    // A block whose writes keep finishing empty (under write time-outs) gives up
    // after this many in a row and asks for a hang-up.
    static constexpr int kMaxEmptyWrites = 3;

protected:
    void Execute() override;
    // Once the owner hears of the hang-up, SendData must already be refused.
    void Ending() override { CloseQueue(); }

private:
    struct Block {
        ByteBlock Data;
        std::uint16_t Count = 0;
    };
    bool TakeBlock(Block& block);
    void CloseQueue();
    bool WriteBlock(const std::uint8_t* block, std::uint32_t count);

    std::unique_ptr<IoRecord> Record;
    std::mutex QueueMutex;
    std::deque<Block> Queue;
    bool QueueClosed = false;
    Event QueueInput; // set while the queue holds a block
};

} // namespace lintrel::serial
