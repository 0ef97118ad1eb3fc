// SPDX-License-Identifier: GPL-3.0-or-later
#include "Workers.h"

#include <algorithm>
#include <cstring>

namespace lintrel::serial {

// Runs the two background threads that move a port's bytes: one keeps a read and a line-event wait
// outstanding, the other writes queued blocks, breaks and discards in turn. Both reach the owner
// only by posting to its window, and a failed post or most device errors turn into a single
// hang-up request per opening. Received data travels from the read buffer into a copied block and
// then into a notification; outgoing data travels from the owner's call through a mutex-guarded
// queue to the device. On the way out each thread ends its pending operations before it frees the
// records and memory they use.
bool TCommWorker::Notify(Notification notification, bool wake) {
    notification.Opening = Opening;
    if (NotifyWindow->Post(std::move(notification), wake)) {
        return true;
    }
    NotifyHangup();
    return false;
}

// Publishes one combined reading of modem lines and link. Without a State there is nowhere to
// publish it, so the device is not asked. A failed line query still publishes the link, with
// LinesKnown false.
bool TCommWorker::ReadLine() {
    if (!State) {
        return false;
    }
    LineReport reading;
    reading.LinesKnown = CommHandle->GetCommModemStatus(reading.Lines);
    LinesUnsupported = !reading.LinesKnown && LastError() == kErrorNotSupported;
    reading.Link = CommHandle->Link();
    return State->Publish(reading);
}

void TCommWorker::NotifyHangup() {
    // TripHangup answers true once per opening, so a second worker that fails stops here. Its own
    // cleanup then rests on the end of its Execute.
    if (State && !State->TripHangup()) {
        return; // the other worker has asked already
    }
    if (LinePoll.count() > 0) {
        ReadLine(); // why the link went down, for the owner to say
    }
    // Must come before the post: the writer closes its queue here, so an owner that reacts to the
    // message finds further blocks refused.
    Ending();
    NotifyWindow->Post({WM_COMM_HANGUP, 0, 0, nullptr, Opening});
}

// Returns with `record` still set when the operation has ended, or empty when the device took it
// over; WriteBlock tells the two apart by that. `memory` shares ownership of the bytes the
// operation uses, which keeps them alive for as long as this runs and afterwards if the device
// keeps them.
void TCommWorker::Settle(std::unique_ptr<IoRecord>& record, const std::shared_ptr<void>& memory,
                         std::uint32_t purge, OpeningState::Operation what, Clock::time_point start) {
    if (!record) {
        return;
    }
    const auto deadline = start + kCollectLimit;
    for (;;) {
        const IoResult result = CommHandle->GetOverlappedResult(*record, false);
        // Only "incomplete" means still running. An aborted or failed operation has ended too, and
        // its memory is free again.
        if (result.Status != IoStatus::Failed || result.Error != kErrorIoIncomplete) {
            return; // it has ended (or was never started)
        }
        const auto now = Clock::now();
        if (now >= deadline) {
            break;
        }
        CommHandle->CancelIo(*record);
        if (purge != 0) {
            CommHandle->PurgeComm(purge);
        }
        // Sleeps until the operation ends, 50 ms at most, and less near the deadline: with 20 ms
        // left it waits 20. Rounding up keeps a fraction of a millisecond from becoming a zero
        // wait.
        const Waitable finished[] = {{nullptr, record.get()}};
        CommHandle->WaitAny(finished,
                            std::min<std::chrono::milliseconds>(
                                kCollectSlice, std::chrono::ceil<std::chrono::milliseconds>(deadline - now)));
    }
    // The system still holds it: freeing the record or its memory now would
    // let the system write into whatever takes their place.
    CommHandle->Abandon(std::move(record), memory);
    if (State) {
        State->NoteAbandoned(what);
    }
}

// ---- reader ----

TReadThread::TReadThread() : Storage(std::make_shared<Memory>()), Buffer(Storage->Buffer) {}

// Keeps exactly one read and one event wait pending while it sleeps; whichever completes is
// handled and issued again before the next wait. A helper that returns false has already asked for
// any hang-up that is due, so the loop just leaves.
void TReadThread::Execute() {
    ReadRecord = CommHandle->CreateIoRecord();
    if (ReadRecord) {
        EventRecord = CommHandle->CreateIoRecord();
    }
    if (!ReadRecord || !EventRecord) {
        NotifyHangup();
    } else if (!CommHandle->SetCommMask(kEvLineEvents)) {
        NotifyHangup();
    } else if (IssueEventWait() && IssueRead()) {
        // Stop first, then line events, then data: the lowest signalled index wins.
        const Waitable list[] = {
            {CloseEvent, nullptr}, {nullptr, EventRecord.get()}, {nullptr, ReadRecord.get()}};
        for (;;) {
            // What was read before this wait (or a slow line poll) goes to the owner now.
            WakeOwner();
            std::optional<std::chrono::milliseconds> timeout;
            if (LinePoll.count() > 0 && !PollStopped) {
                const auto now = Clock::now();
                if (!PollLine(now)) {
                    break;
                }
                // Rounded up so the thread does not wake just short of the due time and spin: 0.4
                // ms left becomes 1 ms. `now` predates the reading, so after a slow poll the full
                // interval still follows.
                timeout = std::chrono::ceil<std::chrono::milliseconds>(NextPoll - now);
            }
            const int index = CommHandle->WaitAny(list, timeout);
            if (index == 0) {
                break;
            }
            if (index == kWaitTimeout && timeout) {
                continue; // time for the next reading
            }
            if (index == 1) {
                if (!ProcessEvents(true) || !IssueEventWait()) {
                    break;
                }
            } else if (index == 2) {
                if (!CompleteRead() || !IssueRead()) {
                    break;
                }
            } else {
                NotifyHangup();
                break;
            }
        }
    }
    // Chunks posted without a wake-up may still be held when the loop ends; without this the owner
    // might not notice the last data.
    WakeOwner();
    CommHandle->PurgeComm(kPurgeRxAbort | kPurgeRxClear);
    // The pending read and event wait end before the buffer and the mask can go.
    const auto start = Clock::now();
    // Both calls count from the same `start`, so stopping takes about one 2000 ms limit in all,
    // not one for each operation.
    Settle(ReadRecord, Storage, kPurgeRxAbort | kPurgeRxClear, OpeningState::Read, start);
    Settle(EventRecord, Storage, 0, OpeningState::EventWait, start);
    ReadRecord.reset();
    EventRecord.reset();
}

bool TReadThread::PollLine(Clock::time_point now) {
    // NextPoll starts at the clock's epoch, so the first call reads at once and the owner gets an
    // early reading.
    if (now < NextPoll) {
        return true;
    }
    // Here, not in the owner's thread: a wedged adapter can take seconds to
    // answer for its lines, and only this thread waits for it.
    NextPoll = now + LinePoll;
    const bool changed = ReadLine();
    // Both conditions are needed: a device without modem lines whose link can still drop must go
    // on being polled.
    PollStopped = LinesUnsupported && !CommHandle->LinkChanges();
    if (changed) {
        return Notify({WM_COMM_LINE, 0, 0, nullptr, Opening});
    }
    return true;
}

bool TReadThread::IssueRead() {
    for (;;) {
        if (CloseEvent->IsSet()) {
            return false;
        }
        const IoResult result = CommHandle->ReadFile(*ReadRecord, Buffer, kReadChunk);
        if (result.Status == IoStatus::Done) {
            if (!DeliverChunk(Buffer, result.Count, ReadTime(result))) {
                return false;
            }
            // Time-outs that return at once with nothing: pause rather than spin.
            if (result.Count == 0) {
                WakeOwner();
                Event* const stop[] = {CloseEvent};
                if (WaitForEvents(stop, std::chrono::milliseconds(10)) == 0) {
                    return false;
                }
            }
            continue;
        }
        if (result.Status == IoStatus::Pending) {
            return true;
        }
        if (result.Error != kErrorInvalidHandle) {
            NotifyHangup();
        }
        return false;
    }
}

bool TReadThread::CompleteRead() {
    const IoResult result = CommHandle->GetOverlappedResult(*ReadRecord, false);
    if (result.Status == IoStatus::Done) {
        return DeliverChunk(Buffer, result.Count, ReadTime(result));
    }
    if (result.Error != kErrorInvalidHandle) {
        NotifyHangup();
    }
    return false;
}

std::chrono::system_clock::time_point TReadThread::ReadTime(const IoResult& result) {
    // The device layer's time of the first byte where it has one (it waited
    // for the line to fall quiet after it), else the read's return.
    const auto now = std::chrono::system_clock::now();
    if (!result.FirstByte) {
        return now;
    }
    const auto ago = std::chrono::steady_clock::now() - *result.FirstByte;
    return now - std::chrono::duration_cast<std::chrono::system_clock::duration>(std::max(ago, ago.zero()));
}

bool TReadThread::DeliverChunk(const std::uint8_t* bytes, std::uint32_t count,
                               std::chrono::system_clock::time_point readAt) {
    // An empty completion (a total time-out ran out) is not the end of the line:
    // the caller issues the next read.
    if (count == 0) {
        return true;
    }
    ByteBlock buffer = CopyBlock(bytes, count);
    if (!buffer) {
        NotifyHangup();
        return false;
    }
    return NotifyChunk(std::move(buffer), count, readAt);
}

// Same pattern as IssueRead: events already waiting are handled on the spot, and true means a wait
// is pending. ProcessEvents gets false because an immediate answer has filled the mask and leaves
// no result to collect.
bool TReadThread::IssueEventWait() {
    for (;;) {
        if (CloseEvent->IsSet()) {
            return false;
        }
        const IoResult result = CommHandle->WaitCommEvent(*EventRecord, Storage->EventMask);
        if (result.Status == IoStatus::Done) {
            if (!ProcessEvents(false)) {
                return false;
            }
            continue;
        }
        if (result.Status == IoStatus::Pending) {
            return true;
        }
        if (result.Error != kErrorInvalidHandle) {
            NotifyHangup();
        }
        return false;
    }
}

// Handles line errors first, then modem changes; one mask can carry both. `collect` is true when a
// pending wait was signalled, and its result must then be fetched before the mask is read.
bool TReadThread::ProcessEvents(bool collect) {
    bool result = false;
    if (collect) {
        const IoResult collected = CommHandle->GetOverlappedResult(*EventRecord, false);
        if (collected.Status != IoStatus::Done) {
            if (collected.Error != kErrorInvalidHandle) {
                NotifyHangup();
            }
            return false;
        }
    }
    const bool lineError = (Storage->EventMask & (kEvErr | kEvBreak)) != 0;
    if (lineError) {
        std::uint32_t flags = 0;
        if (!CommHandle->ClearCommError(flags)) {
            if (LastError() != kErrorInvalidHandle) {
                NotifyHangup();
            }
            return false;
        }
        if (Storage->EventMask & kEvBreak) {
            flags |= kCeBreak; // counted even where the driver clears it on its own
        }
        if (!NotifyLineError(flags)) {
            return false;
        }
        result = true;
    }
    std::uint32_t bits = 0;
    if (Storage->EventMask & kEvRlsd) {
        bits |= MODEM_RLSD;
    }
    if (Storage->EventMask & kEvRing) {
        bits |= MODEM_RING;
    }
    if (bits != 0) {
        if (LinePoll.count() > 0) {
            // The result can be ignored because the modem notification follows anyway. The next
            // poll compares with this reading and stays quiet unless something changed again.
            ReadLine(); // the owner reads the lines it is told of now, not at the next poll
        }
        if (!NotifyModemChange(bits)) {
            return false;
        }
        result = true;
    }
    // A wait that completed with none of the handled events is taken as a failed line: it asks for
    // a hang-up and returns false.
    if (!lineError && bits == 0) {
        NotifyHangup();
    }
    return result;
}

void TReadThread::WakeOwner() {
    if (Held > 0) {
        Held = 0;
        NotifyWindow->WakeHeld();
    }
}

bool TReadThread::NotifyChunk(ByteBlock buffer, std::uint32_t count,
                              std::chrono::system_clock::time_point readAt) {
    const bool wake = ++Held >= kHeldChunks;
    if (wake) {
        Held = 0;
    }
    if (!Notify({WM_COMM_RXDATA, count, 0, std::move(buffer), Opening, readAt}, wake)) {
        return false;
    }
    // The owner is that far behind: read on once it has caught up some.
    if (!NotifyWindow->HasRoom()) {
        WakeOwner();
        Event* const wait[] = {CloseEvent, &NotifyWindow->Room()};
        const int index = WaitForEvents(wait, std::nullopt);
        if (index == 0) {
            return false;
        }
        if (index != 1) {
            NotifyHangup();
            return false;
        }
    }
    return true;
}

bool TReadThread::NotifyLineError(std::uint32_t flags) {
    return Notify({WM_COMM_RXERROR, 0, flags, nullptr});
}

bool TReadThread::NotifyModemChange(std::uint32_t bits) {
    return Notify({WM_COMM_MODEM, 0, bits, nullptr});
}

// ---- writer ----

TWriteThread::TWriteThread() : QueueInput(false), DiscardInput(false) {}

bool TWriteThread::PostBlock(ByteBlock block, std::uint16_t count) {
    std::lock_guard lock(QueueMutex);
    if (QueueClosed) {
        return false;
    }
    Queue.push_back({std::move(block), count});
    ++Handed;
    QueueInput.Set();
    return true;
}

bool TWriteThread::PostBreak(std::uint32_t ms) {
    std::lock_guard lock(QueueMutex);
    if (QueueClosed) {
        return false;
    }
    Queue.push_back({nullptr, 0, ms});
    ++Handed;
    QueueInput.Set();
    return true;
}

bool TWriteThread::PostDrain() {
    std::lock_guard lock(QueueMutex);
    if (QueueClosed) {
        return false;
    }
    Queue.push_back({nullptr, 0, 0, true});
    ++Handed;
    QueueInput.Set();
    return true;
}

bool TWriteThread::DropQueued() {
    std::deque<Block> dropped;
    std::lock_guard lock(QueueMutex);
    if (QueueClosed) {
        return false;
    }
    for (const Block& block : Queue) {
        Dropped += block.Count;
    }
    Finished += Queue.size();
    dropped.swap(Queue);
    QueueInput.Reset();
    // The block being written, and what the device holds, are the writer's to stop.
    DiscardAsked = true;
    DiscardInput.Set();
    return true;
}

// Flag, event and count are cleared under one lock, so a discard asked for just afterwards sets
// them afresh and is not lost.
bool TWriteThread::TakeDiscard(std::uint64_t& unsent) {
    std::lock_guard lock(QueueMutex);
    if (!DiscardAsked) {
        return false;
    }
    DiscardAsked = false;
    DiscardInput.Reset();
    unsent += Dropped;
    Dropped = 0;
    return true;
}

// Sums three parts. If the device took 400 of a 1000-byte block, `cut` is 600; 500 bytes dropped
// from the queue make 1100; 100 dropped by the device make 1200. The total is capped at 0xFFFFFFFF
// to fit the notification's 32 bits.
bool TWriteThread::FinishDiscard(std::uint64_t unsent) {
    unsent += CommHandle->DropOutput();
    return Notify({WM_COMM_TXDISCARDED,
                   static_cast<std::uint32_t>(std::min<std::uint64_t>(unsent, 0xFFFFFFFFu)), 0, nullptr});
}

void TWriteThread::SendBreak(std::uint32_t ms) {
    if (!DrainOutput()) {
        return;
    }
    if (!CommHandle->EscapeCommFunction(kSetBreak)) {
        return; // the device said it could, before the break was queued; nothing is held
    }
    const Waitable list[] = {{CloseEvent, nullptr}};
    // Only the stop event can end the wait early, and the break is cleared whichever way it ends.
    CommHandle->WaitAny(list, std::chrono::milliseconds(ms));
    CommHandle->EscapeCommFunction(kClrBreak);
}

bool TWriteThread::DrainOutput() {
    // A write ends when the device has taken the bytes, not when they have
    // left: a break set now would cut into them.
    const Waitable stop[] = {{CloseEvent, nullptr}};
    std::uint32_t queued = 0;
    // Starts at the maximum so the first count always registers as progress. Only a new low
    // restarts the stall clock: with counts 300, 200, 200 it runs from the first 200, and new
    // bytes in the queue do not extend it.
    std::uint32_t least = 0xFFFFFFFFu;
    auto moved = Clock::now();
    while (CommHandle->OutputQueued(queued) && queued != 0) {
        const auto now = Clock::now();
        if (queued < least) {
            least = queued;
            moved = now;
        } else if (now - moved >= kDrainStall) {
            return true;
        }
        const int index = CommHandle->WaitAny(stop, kDrainSlice);
        if (index == 0) {
            return false;
        }
        if (index != kWaitTimeout) {
            return true;
        }
    }
    return !CloseEvent->IsSet();
}

bool TWriteThread::TakeBlock(Block& block) {
    std::lock_guard lock(QueueMutex);
    if (Queue.empty()) {
        return false;
    }
    block = std::move(Queue.front());
    Queue.pop_front();
    if (Queue.empty()) {
        // Reset under the same lock that guards PostBlock's Set, so a block posted at this moment
        // cannot have its signal wiped out.
        QueueInput.Reset();
    }
    return true;
}

void TWriteThread::CloseQueue() {
    std::deque<Block> dropped;
    std::lock_guard lock(QueueMutex);
    QueueClosed = true;
    Finished += Queue.size();
    dropped.swap(Queue);
}

void TWriteThread::Execute() {
    Record = CommHandle->CreateIoRecord();
    if (!Record) {
        NotifyHangup();
    } else {
        bool drainedNotice = true;
        std::uint64_t cut = 0; // of a block a discard stopped
        const Waitable idle[] = {{CloseEvent, nullptr}, {&QueueInput, nullptr}, {&DiscardInput, nullptr}};
        for (;;) {
            // A discard goes before any block posted after it.
            if (TakeDiscard(cut)) {
                if (!FinishDiscard(cut)) {
                    break;
                }
                cut = 0;
                drainedNotice = true;
                continue;
            }
            Block block;
            if (!TakeBlock(block)) {
                if (drainedNotice && !NotifyWindow->Post({WM_COMM_TXEMPTY, 0, 0, nullptr, Opening})) {
                    NotifyHangup();
                    break;
                }
                drainedNotice = false;
                const int index = CommHandle->WaitAny(idle, std::nullopt);
                if (index == 0) {
                    break;
                }
                if (index != 1 && index != 2) {
                    NotifyHangup();
                    break;
                }
                continue;
            }
            if (CloseEvent->IsSet()) {
                ++Finished; // the port closes: it goes no further
                break;
            }
            if (block.DrainOnly) {
                DrainOutput();
                ++Finished;
                drainedNotice = true; // its notice is what a waiter wakes on
                continue;
            }
            if (!block.Data) {
                SendBreak(block.BreakMs);
                ++Finished;
                drainedNotice = true;
                continue;
            }
            const Outcome outcome = WriteBlock(block, cut);
            ++Finished; // written, cut or failed: it will not be written further
            if (outcome == Outcome::Written) {
                drainedNotice = true;
                continue;
            }
            if (outcome == Outcome::Cut) {
                continue; // the discard that stopped it is finished first
            }
            CommHandle->PurgeComm(kPurgeTxAbort | kPurgeTxClear);
            SettleWrite(block);
            break;
        }
    }
    CommHandle->PurgeComm(kPurgeTxAbort | kPurgeTxClear);
    CloseQueue();
    Record.reset();
}

void TWriteThread::SettleWrite(Block& block) {
    Settle(Record, std::shared_ptr<void>(std::move(block.Data)), kPurgeTxAbort | kPurgeTxClear,
           OpeningState::Write, Clock::now());
}

// Keeps offset + remaining equal to the block's count: if 600 of 1000 bytes go, the next write
// starts at 600 with 400 left. An empty block counts as written without touching the device.
TWriteThread::Outcome TWriteThread::WriteBlock(Block& block, std::uint64_t& cut) {
    const std::uint8_t* data = block.Data.get();
    std::uint32_t remaining = block.Count;
    std::uint32_t offset = 0;
    int emptyWrites = 0;
    const Waitable list[] = {{CloseEvent, nullptr}, {&DiscardInput, nullptr}, {nullptr, Record.get()}};
    while (remaining != 0) {
        // Checked before every write, because a device that takes bytes at once never reaches the
        // wait that would notice a discard.
        if (DiscardInput.IsSet()) {
            cut += remaining;
            return Outcome::Cut;
        }
        IoResult result = CommHandle->WriteFile(*Record, data + offset, remaining);
        if (result.Status == IoStatus::Pending) {
            const int index = CommHandle->WaitAny(list, std::nullopt);
            if (index == 0) {
                return Outcome::Failed;
            }
            if (index == 1) {
                // The write is given up where the device has got to: no purge,
                // which would drop bytes it took without saying how many.
                Settle(Record, std::shared_ptr<void>(std::move(block.Data)), 0, OpeningState::Write,
                       Clock::now());
                if (!Record) {
                    NotifyHangup(); // the system kept the write: nothing more can be written
                    return Outcome::Failed;
                }
                const std::uint32_t took =
                    std::min(CommHandle->GetOverlappedResult(*Record, false).Count, remaining);
                cut += remaining - took;
                return Outcome::Cut;
            }
            if (index != 2) {
                NotifyHangup();
                return Outcome::Failed;
            }
            result = CommHandle->GetOverlappedResult(*Record, false); // signalled: it has ended
        }
        if (result.Status != IoStatus::Done) {
            if (result.Error != kErrorInvalidHandle) {
                NotifyHangup();
            }
            return Outcome::Failed;
        }
        if (result.Count == 0) {
            // Only empty writes in a row count: the third one gives up, while a single byte taken
            // starts the count again.
            if (++emptyWrites >= kMaxEmptyWrites) {
                NotifyHangup();
                return Outcome::Failed;
            }
            continue;
        }
        emptyWrites = 0;
        remaining -= result.Count;
        offset += result.Count;
    }
    return Outcome::Written;
}

} // namespace lintrel::serial
