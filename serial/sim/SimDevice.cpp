// SPDX-License-Identifier: GPL-3.0-or-later
#include "SimDevice.h"

#include <algorithm>
#include <system_error>

namespace lintrel::serial::sim {

// ---- the port ----

std::uint32_t SimPort::Injected(Op op) {
    // Callers hold the port's mutex, and 0 means that no failure applies. A plan lets Skip calls
    // through, then returns Error for Times calls; a negative Times is not counted down, so it
    // fails for good. With Skip 1 and Times 2, the first call passes, the second and third fail
    // and the fourth passes.
    auto it = failures_.find(op);
    if (it != failures_.end()) {
        Failure& f = it->second;
        if (f.Skip > 0) {
            --f.Skip;
        } else if (f.Times != 0) {
            if (f.Times > 0) {
                --f.Times;
            }
            return f.Error;
        }
    }
    // Reached also while a plan is still skipping or is used up, so an unplugged port fails those
    // calls as well. Creating events and threads does not touch the line and is exempt.
    if (unplugged_ && op != Op::CreateEvent && op != Op::CreateThread) {
        return kErrorDeviceNotConnected;
    }
    return 0;
}

void SimPort::Arrive(const std::string& bytes) {
    Locked([&] { rx_.insert(rx_.end(), bytes.begin(), bytes.end()); });
}

void SimPort::RaiseEvents(std::uint32_t mask, std::uint32_t errorFlags) {
    Locked([&] {
        events_ |= mask;
        errors_ |= errorFlags;
    });
}

void SimPort::Unplug() {
    Locked([&] { unplugged_ = true; });
}

// The plan is stored per operation, so a second call for the same `op` replaces what was left of
// the first.
void SimPort::FailNext(Op op, std::uint32_t error, int times, int after) {
    Locked([&] { failures_[op] = {error, times, after}; });
}

void SimPort::CompleteReadEmpty() {
    Locked([&] { emptyRead_ = true; });
}

void SimPort::ReleaseWrites() {
    Locked([&] {
        writesPend_ = false;
        ++releasedWrites_;
    });
}

// Closes the gate at the top of WaitAny. A wait that has already passed the gate and registered
// itself carries on; the next call to WaitAny stops there.
void SimPort::PauseWaits() {
    std::lock_guard lock(mutex_);
    pause_ = true;
}

void SimPort::ResumeWaits() {
    {
        std::lock_guard lock(mutex_);
        pause_ = false;
    }
    paused_.notify_all();
}

bool SimPort::WaitUntilWaiting(int waiters, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // Counts waits stopped at the gate and waits registered behind it. WaitAny moves from one
    // count to the other under a single hold of the mutex, so a wait is neither missed nor counted
    // twice. One of each satisfies `waiters` = 2. False means the timeout passed first.
    return paused_.wait_for(lock, timeout,
                            [&] { return pausedWaiters_ + static_cast<int>(waiters_.size()) >= waiters; });
}

bool SimPort::WaitForPendingWrite(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // Counts waits rather than writes: a WaitAny adds one if its list held a pending write when it
    // was entered. A write that is pending with nobody waiting on it does not show here.
    return paused_.wait_for(lock, timeout, [&] { return writeWaiters_ > 0; });
}

std::string SimPort::Written() const {
    std::lock_guard lock(mutex_);
    return written_;
}

bool SimPort::LocalLink() const {
    std::lock_guard lock(mutex_);
    return localLink_;
}

std::vector<std::string> SimPort::Calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

Dcb SimPort::State() const {
    std::lock_guard lock(mutex_);
    return dcb_;
}

CommTimeouts SimPort::Timeouts() const {
    std::lock_guard lock(mutex_);
    return timeouts_;
}

LinkState SimPort::Link() const {
    std::lock_guard lock(mutex_);
    return link_;
}

bool SimPort::Dtr() const {
    std::lock_guard lock(mutex_);
    return dtr_;
}

bool SimPort::Rts() const {
    std::lock_guard lock(mutex_);
    return rts_;
}

std::uint32_t SimPort::Queued() const {
    std::lock_guard lock(mutex_);
    return queued_;
}

std::size_t SimPort::DroppedOutput() const {
    std::lock_guard lock(mutex_);
    return droppedOutput_;
}

std::vector<SimPort::BreakChange> SimPort::Breaks() const {
    std::lock_guard lock(mutex_);
    return breaks_;
}

bool SimPort::IsOpen() const {
    std::lock_guard lock(mutex_);
    return open_;
}

int SimPort::Opens() const {
    std::lock_guard lock(mutex_);
    return opens_;
}

// While the hold lasts, a cancel is only noted and GetOverlappedResult reports the operation as
// incomplete. Without `forWhile` no end time is set and LetGo ends the hold.
void SimPort::HoldOperations(std::optional<std::chrono::milliseconds> forWhile) {
    Locked([&] {
        holding_ = true;
        // Clears the end time of an earlier timed hold, which would otherwise cut short a new
        // open-ended one.
        holdUntil_.reset();
        if (forWhile) {
            holdUntil_ = std::chrono::steady_clock::now() + *forWhile;
        }
    });
}

void SimPort::LetGo() {
    Locked([&] {
        holding_ = false;
        holdUntil_.reset();
        FinishAbandoned();
    });
}

int SimPort::Abandoned() {
    std::lock_guard lock(mutex_);
    // No timer runs when a timed hold expires, so abandoned operations are completed late, by
    // whoever looks next: this call or OpenDevice.
    if (!HoldsOn(std::chrono::steady_clock::now())) {
        FinishAbandoned();
    }
    return static_cast<int>(abandoned_.size());
}

// One operation can be blocked at a time; a second call replaces the first.
void SimPort::BlockCalls(Op op) {
    std::lock_guard lock(mutex_);
    blocked_ = op;
}

void SimPort::UnblockCalls() {
    {
        std::lock_guard lock(mutex_);
        blocked_.reset();
    }
    paused_.notify_all();
}

bool SimPort::WaitUntilBlocked(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return paused_.wait_for(lock, timeout, [&] { return blockedCallers_ > 0; });
}

// Needs `lock` held. The wait releases the mutex, so other threads can change the port meanwhile,
// and the caller must not rely on port state it read earlier.
void SimPort::WaitWhileBlocked(std::unique_lock<std::mutex>& lock, Op op) {
    if (blocked_ != op) {
        return;
    }
    ++blockedCallers_;
    // Wakes WaitUntilBlocked, which waits on the same condition variable for the count raised
    // above.
    paused_.notify_all();
    paused_.wait(lock, [&] { return blocked_ != op; });
    --blockedCallers_;
}

// ---- the device ----

namespace {

// One overlapped operation and its outcome. Buffer, Data and Mask are borrowed: they must stay
// valid until Pending is false, because a pending operation uses them when it completes, not when
// it starts. Result has a meaning only once Pending is false.
struct SimRecord final : IoRecord {
    enum class Kind { None, Read, Write, EventWait } What = Kind::None;
    bool Pending = false;
    IoResult Result;
    std::uint8_t* Buffer = nullptr;
    std::uint32_t Length = 0;
    const std::uint8_t* Data = nullptr;
    std::uint32_t* Mask = nullptr;
    bool CancelAsked = false; // a cancel the driver has not acted on yet

    void Finish(IoResult result) {
        Result = result;
        Pending = false;
    }
};

// The cast is unchecked, so a record must come from CreateIoRecord of this backend.
SimRecord& Rec(IoRecord& record) {
    return static_cast<SimRecord&>(record);
}

} // namespace

// Called with the mutex held.
void SimPort::FinishAbandoned() {
    // The driver completes what it held, touching the memory the operation
    // was given, as a real one would: it must still be there.
    for (Held& held : abandoned_) {
        auto& r = Rec(*held.Record);
        if (!r.Pending) {
            continue;
        }
        switch (r.What) {
        case SimRecord::Kind::Read:
            std::fill_n(r.Buffer, r.Length, std::uint8_t{0x5A});
            break;
        case SimRecord::Kind::Write:
            // The bytes count as written although the record ends as aborted: a cancelled write
            // may still have reached the line.
            written_.append(reinterpret_cast<const char*>(r.Data), r.Length);
            break;
        case SimRecord::Kind::EventWait:
            *r.Mask = 0;
            break;
        case SimRecord::Kind::None:
            break;
        }
        r.Finish(IoResult::Failed(kErrorOperationAborted));
    }
    // Frees the records and the memory kept with them. It has to come after the loop, which still
    // writes through their pointers.
    abandoned_.clear();
}

// One opening of a SimPort. The state lives in the port, which the device shares, so it outlasts
// the device and can be inspected after closing. Most simple calls go through Call; reads, writes
// and event waits either finish at once or stay pending until WaitAny moves them on with Progress.
class SimDevice final : public CommDevice {
public:
    explicit SimDevice(std::shared_ptr<SimPort> port) : port_(std::move(port)) {}

    // Leaves abandoned operations with the port, so closing the device does not by itself make the
    // port free to open again.
    ~SimDevice() override {
        std::lock_guard lock(port_->mutex_);
        port_->open_ = false;
        port_->Log("Close");
    }

    bool IsCommHandle() override {
        return Call(Op::IsCommHandle, "IsCommHandle", [this] { return !port_->notComm_; });
    }
    bool SetupComm(std::uint32_t in, std::uint32_t out) override {
        return Call(Op::SetupComm, "SetupComm " + std::to_string(in) + " " + std::to_string(out),
                    [] { return true; });
    }
    // Does not go through Call: it can be blocked, but it consults no planned failure and succeeds
    // on an unplugged port too. Of the flags, only kPurgeRxClear has an effect here.
    bool PurgeComm(std::uint32_t flags) override {
        std::unique_lock lock(port_->mutex_);
        port_->Log("PurgeComm " + std::to_string(flags));
        port_->WaitWhileBlocked(lock, Op::PurgeComm);
        if (flags & kPurgeRxClear) {
            port_->rx_.clear();
        }
        return true;
    }
    bool GetCommState(Dcb& dcb) override {
        return Call(Op::GetCommState, "GetCommState", [&] {
            dcb = port_->dcb_;
            return true;
        });
    }
    bool SetCommState(const Dcb& dcb) override {
        return Call(Op::SetCommState, "SetCommState", [&] {
            port_->dcb_ = dcb;
            if (port_->modemLines_) { // the lines the record asks for when idle
                port_->dtr_ = dcb.DtrControl() != Dcb::kDtrControlDisable;
                port_->rts_ = dcb.RtsControl() == Dcb::kRtsControlEnable ||
                              dcb.RtsControl() == Dcb::kRtsControlHandshake;
            }
            return true;
        });
    }
    bool GetCommTimeouts(CommTimeouts& timeouts) override {
        return Call(Op::GetCommTimeouts, "GetCommTimeouts", [&] {
            timeouts = port_->timeouts_;
            return true;
        });
    }
    bool SetCommTimeouts(const CommTimeouts& timeouts) override {
        return Call(Op::SetCommTimeouts, "SetCommTimeouts", [&] {
            port_->timeouts_ = timeouts;
            return true;
        });
    }
    bool SetCommMask(std::uint32_t mask) override {
        return Call(Op::SetCommMask, "SetCommMask " + std::to_string(mask), [&] {
            port_->mask_ = mask;
            return true;
        });
    }
    bool ClearCommError(std::uint32_t& errors) override {
        return Call(Op::ClearCommError, "ClearCommError", [&] {
            // Reading clears the flags. RaiseEvents ORs them together, so flags 2 and then 8 are
            // reported once as 10, and the next call gives 0.
            errors = port_->errors_;
            port_->errors_ = 0;
            return true;
        });
    }

    // Link and LocalLink lock the mutex themselves. It is not recursive, so neither may be called
    // from a function passed to Call.
    LinkState Link() override { return port_->Link(); }
    bool LinkChanges() override { return !port_->LocalLink(); }

    bool GetCommModemStatus(std::uint32_t& status) override {
        return Call(Op::GetCommModemStatus, "GetCommModemStatus", [&] {
            status = port_->modemStatus_;
            return Supported();
        });
    }
    bool EscapeCommFunction(std::uint32_t function) override {
        return Call(Op::EscapeCommFunction, "EscapeCommFunction " + std::to_string(function), [&] {
            if (!Supported()) {
                return false;
            }
            switch (function) {
            case kSetDtr:
            case kClrDtr:
                port_->dtr_ = function == kSetDtr;
                return true;
            case kSetRts:
            case kClrRts:
                port_->rts_ = function == kSetRts;
                return true;
            case kSetBreak:
            case kClrBreak:
                // Stores the time and the output counters with the break, so that its place among
                // the written bytes can be told afterwards.
                port_->breaks_.push_back({function == kSetBreak, std::chrono::steady_clock::now(),
                                          port_->written_.size(), port_->queued_});
                return true;
            default:
                SetLastError(kErrorInvalidParameter);
                return false;
            }
        });
    }

    bool OutputQueued(std::uint32_t& bytes) override {
        return Call(Op::OutputQueued, "OutputQueued", [&] {
            bytes = port_->queued_;
            return true;
        });
    }
    // Moves the queued count to the dropped total. Written() still contains those bytes, since
    // they were added when the write was accepted.
    std::uint32_t DropOutput() override {
        std::lock_guard lock(port_->mutex_);
        port_->Log("DropOutput");
        const std::uint32_t dropped = port_->queued_;
        port_->droppedOutput_ += dropped;
        port_->queued_ = 0;
        return dropped;
    }

    std::unique_ptr<IoRecord> CreateIoRecord() override {
        std::lock_guard lock(port_->mutex_);
        if (const auto error = port_->Injected(Op::CreateIoRecord)) {
            SetLastError(error);
            return nullptr;
        }
        return std::make_unique<SimRecord>();
    }

    IoResult ReadFile(IoRecord& record, std::uint8_t* buffer, std::uint32_t length) override {
        auto& r = Rec(record);
        std::lock_guard lock(port_->mutex_);
        // Wipes whatever the record held. It must not be pending here, or the earlier operation
        // would be forgotten without ever completing.
        r = SimRecord{};
        r.What = SimRecord::Kind::Read;
        r.Buffer = buffer;
        r.Length = length;
        if (const auto error = port_->Injected(Op::ReadFile)) {
            r.Finish(IoResult::Failed(error));
            return r.Result;
        }
        auto& rx = port_->rx_;
        // Finishes at once only when the full length is there, or any byte at all with
        // readsAtOnce_. For 10 bytes asked and 4 received, the read is pending by default and
        // gives 4 with readsAtOnce_. A length of 0 finishes at once with 0.
        if (rx.size() >= length || (port_->readsAtOnce_ && !rx.empty())) {
            r.Finish(IoResult::Done(Take(r)));
            return r.Result;
        }
        r.Pending = true;
        return IoResult::Pending();
    }

    IoResult WriteFile(IoRecord& record, const std::uint8_t* data, std::uint32_t length) override {
        auto& r = Rec(record);
        std::lock_guard lock(port_->mutex_);
        r = SimRecord{};
        r.What = SimRecord::Kind::Write;
        r.Data = data;
        // Makes short writes: with a limit of 4, a write of 10 bytes takes the first 4 and reports
        // 4, and the caller has to send the rest.
        r.Length = std::min(length, port_->writeLimit_);
        if (const auto error = port_->Injected(Op::WriteFile)) {
            r.Finish(IoResult::Failed(error));
            return r.Result;
        }
        if (port_->writesPend_) {
            r.Pending = true;
            return IoResult::Pending();
        }
        r.Finish(IoResult::Done(Put(r)));
        return r.Result;
    }

    IoResult WaitCommEvent(IoRecord& record, std::uint32_t& mask) override {
        auto& r = Rec(record);
        std::lock_guard lock(port_->mutex_);
        r = SimRecord{};
        r.What = SimRecord::Kind::EventWait;
        // Keeps the address of the caller's mask, which is filled in when an event arrives, so the
        // variable must outlive the wait.
        r.Mask = &mask;
        if (const auto error = port_->Injected(Op::WaitCommEvent)) {
            r.Finish(IoResult::Failed(error));
            return r.Result;
        }
        // Events raised before the wait began are not lost: they finish it immediately.
        if (port_->events_ != 0) {
            TakeEvents(r);
            return r.Result;
        }
        r.Pending = true;
        return IoResult::Pending();
    }

    IoResult GetOverlappedResult(IoRecord& record, bool wait) override {
        auto& r = Rec(record);
        std::lock_guard lock(port_->mutex_);
        // Picks which planned failure applies. A record that never started an operation falls
        // under EventResult.
        const Op op = r.What == SimRecord::Kind::Read    ? Op::ReadResult
                      : r.What == SimRecord::Kind::Write ? Op::WriteResult
                                                         : Op::EventResult;
        if (r.Pending) {
            // Never blocks, even with `wait`: while the driver holds on, the operation is reported
            // as incomplete, so the caller must keep its memory alive.
            if (!wait || port_->HoldsOn(std::chrono::steady_clock::now())) {
                return IoResult::Failed(kErrorIoIncomplete);
            }
            // A waiting caller gets an operation that is still pending ended as aborted, whether
            // or not a cancel was asked for.
            r.Finish(IoResult::Failed(kErrorOperationAborted));
        }
        // Checked only after the operation is over, so polling an incomplete one does not use up a
        // planned failure. An error found here takes the place of the stored result.
        if (const auto error = port_->Injected(op)) {
            return IoResult::Failed(error);
        }
        return r.Result;
    }

    bool CancelIo(IoRecord& record) override {
        auto& r = Rec(record);
        std::lock_guard lock(port_->mutex_);
        port_->Log("CancelIo");
        // A finished operation keeps its result, and the call still succeeds. A cancelled read
        // takes nothing from rx_, so its bytes are there for the next one.
        if (r.Pending) {
            if (port_->HoldsOn(std::chrono::steady_clock::now())) {
                r.CancelAsked = true; // acted on once the driver lets go
            } else {
                r.Finish(IoResult::Failed(kErrorOperationAborted));
            }
        }
        return true;
    }

    void Abandon(std::unique_ptr<IoRecord> record, std::shared_ptr<void> memory) override {
        std::lock_guard lock(port_->mutex_);
        port_->Log("Abandon");
        // Only a pending operation needs its record and memory kept until the driver completes it;
        // a finished one is not stored.
        if (record && Rec(*record).Pending) {
            port_->abandoned_.push_back({std::move(record), std::move(memory)});
        }
    }

    // Returns the index in `list` of the first entry that is ready, or kWaitTimeout or
    // kWaitFailed. Records have no event of their own: a change of the port sets `changed`, and
    // the loop then moves the records on and scans again.
    int WaitAny(std::span<const Waitable> list, std::optional<std::chrono::milliseconds> timeout) override {
        // Taken before the gate, so time spent paused counts against the timeout.
        const auto start = std::chrono::steady_clock::now();
        Event changed; // set by every change of the port while this wait is registered
        std::vector<Event*> events;
        for (const Waitable& w : list) {
            if (w.EventObject) {
                events.push_back(w.EventObject);
            }
        }
        events.push_back(&changed);
        bool writing = false;
        for (const Waitable& w : list) {
            writing = writing ||
                      (w.Record && Rec(*w.Record).What == SimRecord::Kind::Write && Rec(*w.Record).Pending);
        }
        {
            std::unique_lock lock(port_->mutex_);
            ++port_->pausedWaiters_;
            port_->paused_.notify_all();
            port_->paused_.wait(lock, [this] { return !port_->pause_; });
            --port_->pausedWaiters_;
            // Fails before anything is registered, so there is nothing to undo on this path.
            if (const auto error = port_->Injected(Op::WaitAny)) {
                SetLastError(error);
                return kWaitFailed;
            }
            port_->waiters_.push_back(&changed);
            port_->writeWaiters_ += writing ? 1 : 0;
            port_->paused_.notify_all();
        }
        // Undoes the registration on every way out of the loop. It is declared after `changed` and
        // so destroyed before it, which keeps waiters_ from pointing to a dead event.
        struct Unregister {
            SimPort& port;
            Event* changed;
            bool writing;
            ~Unregister() {
                std::lock_guard lock(port.mutex_);
                std::erase(port.waiters_, changed);
                port.writeWaiters_ -= writing ? 1 : 0;
            }
        } unregister{*port_, &changed, writing};

        for (;;) {
            {
                std::lock_guard lock(port_->mutex_);
                // Reset comes before the records are examined: a change made after this block sets
                // the event again and ends the wait below. Resetting later could wipe out a change
                // that nobody had looked at.
                changed.Reset();
                for (const Waitable& w : list) {
                    if (w.Record) {
                        Progress(Rec(*w.Record));
                    }
                }
            }
            // Scanned in list order, so the lowest index wins when several are ready. The scan
            // precedes the wait, so a timeout of 0 still reports what is ready now.
            for (std::size_t i = 0; i < list.size(); ++i) {
                const Waitable& w = list[i];
                if (w.EventObject ? w.EventObject->IsSet() : !Rec(*w.Record).Pending) {
                    return static_cast<int>(i);
                }
            }
            std::optional<std::chrono::milliseconds> left;
            if (timeout) {
                const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - start);
                // Each round waits only for what is left: of 100 ms with 40 spent, 60. Once 130
                // are spent this gives 0 instead of a negative time.
                left = std::max(std::chrono::milliseconds(0), *timeout - spent);
            }
            const int index = WaitForEvents(events, left);
            // Any other index only means that something was set. It counts positions in `events`,
            // not in `list`, so the scan has to find the entry.
            if (index == kWaitTimeout || index == kWaitFailed) {
                return index;
            }
        }
    }

private:
    // Called with the port's mutex held.
    bool Supported() {
        if (!port_->modemLines_) {
            SetLastError(kErrorNotSupported);
        }
        return port_->modemLines_;
    }

    // Logs first, then blocks, then looks for a planned failure. A blocked call therefore already
    // shows in Calls(), and a failure planned or an unplugging done while it is blocked still
    // applies. `f` runs with the mutex held and must not lock it again.
    template <class F> bool Call(Op op, std::string name, F f) {
        std::unique_lock lock(port_->mutex_);
        port_->Log(std::move(name));
        port_->WaitWhileBlocked(lock, op);
        if (const auto error = port_->Injected(op)) {
            SetLastError(error);
            return false;
        }
        return f();
    }

    // Called with the port's mutex held.
    std::uint32_t Take(SimRecord& r) {
        auto& rx = port_->rx_;
        // Takes what there is, up to the length asked for: 10 asked with 4 received gives 4 and
        // leaves rx_ empty.
        const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(r.Length, rx.size()));
        std::copy_n(rx.begin(), n, r.Buffer);
        rx.erase(rx.begin(), rx.begin() + n);
        return n;
    }

    std::uint32_t Put(SimRecord& r) {
        // The write succeeds with a count of 0 and its bytes are not recorded.
        if (port_->emptyWrites_) {
            return 0;
        }
        port_->written_.append(reinterpret_cast<const char*>(r.Data), r.Length);
        // Held output counts as written and as queued, until DropOutput takes it off the queue.
        if (port_->holdOutput_) {
            port_->queued_ += r.Length;
        }
        return r.Length;
    }

    void TakeEvents(SimRecord& r) {
        *r.Mask = port_->events_;
        // One wait takes the whole mask, so events raised together are reported together and only
        // once.
        port_->events_ = 0;
        r.Finish(IoResult::Done(0));
    }

    // Moves one pending operation on as far as the port's state allows; called with the mutex
    // held. The order matters: a cancel whose hold is over comes first, then unplugging, and only
    // then data, so bytes still in rx_ do not complete a read on an unplugged port.
    void Progress(SimRecord& r) {
        if (!r.Pending) {
            return;
        }
        if (r.CancelAsked && !port_->HoldsOn(std::chrono::steady_clock::now())) {
            r.Finish(IoResult::Failed(kErrorOperationAborted));
            return;
        }
        if (port_->unplugged_) {
            r.Finish(IoResult::Failed(kErrorDeviceNotConnected));
            return;
        }
        switch (r.What) {
        case SimRecord::Kind::Read:
            if (port_->emptyRead_) {
                // Cleared on use, so a single pending read completes empty.
                port_->emptyRead_ = false;
                r.Finish(IoResult::Done(0));
            } else if (!port_->rx_.empty()) {
                // A pending read ends with the first bytes that arrive; it does not wait for its
                // full length.
                r.Finish(IoResult::Done(Take(r)));
            }
            break;
        case SimRecord::Kind::Write:
            // The count is not used up here, so one release lets every pending write through as it
            // is next examined.
            if (!port_->writesPend_ && port_->releasedWrites_ > 0) {
                r.Finish(IoResult::Done(Put(r)));
            }
            break;
        case SimRecord::Kind::EventWait:
            if (port_->events_ != 0) {
                TakeEvents(r);
            }
            break;
        case SimRecord::Kind::None:
            break;
        }
    }

    std::shared_ptr<SimPort> port_;
};

// ---- the layer ----

SimPort& SimDeviceLayer::AddPort(const std::string& name) {
    std::lock_guard lock(mutex_);
    auto& port = ports_[name];
    // Replaces a port of the same name. A device open on the old one keeps it alive through its
    // own pointer, but a reference returned earlier does not.
    port = std::make_shared<SimPort>();
    return *port;
}

SimPort& SimDeviceLayer::Port(const std::string& name) {
    std::lock_guard lock(mutex_);
    // An unknown name throws std::out_of_range; operator[] would instead add an empty pointer and
    // dereference it.
    return *ports_.at(name);
}

std::unique_ptr<CommDevice> SimDeviceLayer::OpenDevice(const std::string& name) {
    {
        // The failure plan consulted is the layer's own, not that of the port being opened. This
        // mutex is released before the next is taken, so no two of them are held together.
        std::lock_guard lock(layer_.mutex_);
        if (const auto error = layer_.Injected(Op::OpenDevice)) {
            SetLastError(error);
            return nullptr;
        }
    }
    std::shared_ptr<SimPort> port;
    {
        std::lock_guard lock(mutex_);
        auto it = ports_.find(name);
        if (it == ports_.end()) {
            SetLastError(kErrorFileNotFound);
            return nullptr;
        }
        port = it->second;
    }
    std::lock_guard lock(port->mutex_);
    // A timed hold may have run out since the last opening; finishing its operations now lets the
    // port be opened again.
    if (!port->abandoned_.empty() && !port->HoldsOn(std::chrono::steady_clock::now())) {
        port->FinishAbandoned();
    }
    // A driver still holding an operation of the last opening keeps the port.
    if (port->open_ || !port->abandoned_.empty()) {
        SetLastError(kErrorAccessDenied);
        return nullptr;
    }
    port->open_ = true;
    ++port->opens_;
    port->Log("Open");
    return std::make_unique<SimDevice>(port);
}

std::unique_ptr<Event> SimDeviceLayer::CreateEvent(bool signalled) {
    {
        std::lock_guard lock(layer_.mutex_);
        // The planned code only matters as nonzero: the caller sees a null pointer, and no last
        // error is set.
        if (layer_.Injected(Op::CreateEvent) != 0) {
            return nullptr;
        }
    }
    return DeviceLayer::CreateEvent(signalled);
}

std::unique_ptr<WorkerThread> SimDeviceLayer::CreateThread(std::function<void()> body) {
    {
        std::lock_guard lock(layer_.mutex_);
        if (layer_.Injected(Op::CreateThread) != 0) {
            // Throws the error std::thread itself reports when the system cannot start a thread,
            // whatever code was planned.
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        }
    }
    return DeviceLayer::CreateThread(std::move(body));
}

} // namespace lintrel::serial::sim
