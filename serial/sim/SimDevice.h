// SPDX-License-Identifier: GPL-3.0-or-later
// A simulated serial device for tests: the test scripts what arrives, what
// the line does and which operation fails, and reads back what was written.
#pragma once

#include "../CommDevice.h"
#include "../Thread.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace lintrel::serial::sim {

enum class Op {
    OpenDevice,
    IsCommHandle,
    SetupComm,
    GetCommState,
    GetCommModemStatus,
    EscapeCommFunction,
    SetCommState,
    GetCommTimeouts,
    SetCommTimeouts,
    SetCommMask,
    ClearCommError,
    CreateIoRecord,
    ReadFile,
    WriteFile,
    WaitCommEvent,
    ReadResult,  // GetOverlappedResult of a read
    WriteResult, // ... of a write
    EventResult, // ... of an event wait
    WaitAny,
    PurgeComm,
    CreateEvent,
    CreateThread,
    OutputQueued,
};

class SimDevice;

// The hardware behind one port name. Thread-safe.
class SimPort {
public:
    // Bytes arrive as one burst: a pending read finishes with up to its length of them.
    void Arrive(const std::string& bytes);
    // Line events (any mask, as the device would report it) and the error flags behind them.
    void RaiseEvents(std::uint32_t mask, std::uint32_t errorFlags = 0);
    // From now on every operation fails as a vanished USB device does.
    void Unplug();
    // The next `times` calls of `op` (after skipping `after` of them) fail with `error`;
    // times < 0: every call.
    void FailNext(Op op, std::uint32_t error, int times = 1, int after = 0);

    void SetNotCommHandle() {
        Locked([&] { notComm_ = true; });
    }
    // ReadFile finishes at once with whatever is queued, instead of waiting for a full buffer.
    void SetReadsAtOnce(bool on) {
        Locked([&] { readsAtOnce_ = on; });
    }
    // The pending read finishes with no bytes, as a total time-out does.
    void CompleteReadEmpty();
    // The modem inputs (kMs* bits) the device reports; without modem lines it reports none.
    void SetModemStatus(std::uint32_t status) {
        Locked([&] { modemStatus_ = status; });
    }
    void SetNoModemLines() {
        Locked([&] { modemLines_ = false; });
    }
    // How the link stands, as a port on another machine reports it (up by default).
    void SetLink(LinkState link) {
        Locked([&] { link_ = std::move(link); });
    }
    LinkState Link() const;
    // A local port: its link stands as it opened (a remote one's may change).
    void SetLocalLink() {
        Locked([&] { localLink_ = true; });
    }
    bool LocalLink() const;
    // The output lines as last set: DTR and RTS raised?
    bool Dtr() const;
    bool Rts() const;
    // Each change of the break state, in order: on or off, and when.
    struct BreakChange {
        bool On = false;
        std::chrono::steady_clock::time_point At;
        std::size_t Written = 0;  // bytes written by then
        std::uint32_t Queued = 0; // not yet out on the line
    };
    std::vector<BreakChange> Breaks() const;
    // Each write takes at most this many bytes.
    void SetWriteLimit(std::uint32_t bytes) {
        Locked([&] { writeLimit_ = bytes; });
    }
    // Writes stay pending until released; released ones finish normally.
    void SetWritesPend(bool on) {
        Locked([&] { writesPend_ = on; });
    }
    void ReleaseWrites();
    // While held, what writes take stays queued on the way out (a slow line),
    // until LetOutputGo; DropOutput drops it and says how much.
    void HoldOutput(bool on) {
        Locked([&] { holdOutput_ = on; });
    }
    void LetOutputGo() {
        Locked([&] { queued_ = 0; });
    }
    std::uint32_t Queued() const;
    std::size_t DroppedOutput() const; // dropped from the queue, in all
    // Writes finish with no bytes, as under a write time-out with a stuck line.
    void SetEmptyWrites(bool on) {
        Locked([&] { emptyWrites_ = on; });
    }

    // Started reads, writes and event waits ignore cancels and purges, as a
    // driver may: for a while, or (none) until LetGo.
    void HoldOperations(std::optional<std::chrono::milliseconds> forWhile = std::nullopt);
    // The driver lets go: held operations can be cancelled again, and those
    // whose owner gave up on them finish (writing into their memory) and are freed.
    void LetGo();
    // Operations given up by their owner that the driver still holds. While
    // any are held, the port cannot be opened again.
    int Abandoned();

    // Calls of `op` stop inside the device until UnblockCalls: a driver wedged in a call.
    void BlockCalls(Op op);
    void UnblockCalls();
    bool WaitUntilBlocked(std::chrono::milliseconds timeout);

    // Waits block on entry while paused, so a test can line up signals.
    void PauseWaits();
    void ResumeWaits();
    bool WaitUntilWaiting(int waiters, std::chrono::milliseconds timeout);
    // True once some thread is inside a wait with a pending write.
    bool WaitForPendingWrite(std::chrono::milliseconds timeout);

    std::string Written() const;
    std::vector<std::string> Calls() const;
    Dcb State() const;
    CommTimeouts Timeouts() const;
    bool IsOpen() const;
    int Opens() const;

private:
    friend class SimDevice;
    friend class SimDeviceLayer;

    struct Held {
        std::unique_ptr<IoRecord> Record;
        std::shared_ptr<void> Memory;
    };
    // Called with mutex_ held.
    bool HoldsOn(std::chrono::steady_clock::time_point now) const {
        return holding_ && (!holdUntil_ || now < *holdUntil_);
    }
    void FinishAbandoned(); // called with mutex_ held
    void WaitWhileBlocked(std::unique_lock<std::mutex>& lock, Op op);

    struct Failure {
        std::uint32_t Error = 0;
        int Times = 0;
        int Skip = 0;
    };

    template <class F> void Locked(F f) {
        std::lock_guard lock(mutex_);
        f();
        for (Event* waiter : waiters_) {
            waiter->Set();
        }
    }
    // Called with mutex_ held: the error to fail `op` with, or 0.
    std::uint32_t Injected(Op op);
    void Log(std::string call) { calls_.push_back(std::move(call)); }

    mutable std::mutex mutex_;
    std::condition_variable paused_;
    std::vector<Event*> waiters_; // one wake event per thread inside a wait
    std::map<Op, Failure> failures_;
    std::deque<std::uint8_t> rx_;
    std::uint32_t events_ = 0;
    std::uint32_t errors_ = 0;
    std::string written_;
    std::vector<std::string> calls_;
    Dcb dcb_;
    CommTimeouts timeouts_;
    std::uint32_t mask_ = 0;
    std::uint32_t modemStatus_ = 0;
    LinkState link_;
    bool localLink_ = false;
    bool modemLines_ = true;
    bool dtr_ = false;
    bool rts_ = false;
    std::vector<BreakChange> breaks_;
    bool holdOutput_ = false;
    std::uint32_t queued_ = 0;
    std::size_t droppedOutput_ = 0;
    std::uint32_t writeLimit_ = 0xFFFFFFFFu;
    int releasedWrites_ = 0;
    int pausedWaiters_ = 0;
    int writeWaiters_ = 0;
    bool pause_ = false;
    bool unplugged_ = false;
    bool notComm_ = false;
    bool readsAtOnce_ = false;
    bool emptyRead_ = false;
    bool writesPend_ = false;
    bool emptyWrites_ = false;
    bool open_ = false;
    int opens_ = 0;
    bool holding_ = false;
    std::optional<std::chrono::steady_clock::time_point> holdUntil_;
    std::vector<Held> abandoned_;
    std::optional<Op> blocked_;
    int blockedCallers_ = 0;
};

// Ports by name, and the OS facilities the engine asks for.
class SimDeviceLayer final : public DeviceLayer {
public:
    SimPort& AddPort(const std::string& name);
    SimPort& Port(const std::string& name);
    // Faults of the layer itself: OpenDevice, CreateEvent and CreateThread.
    SimPort& Layer() { return layer_; }

    std::unique_ptr<CommDevice> OpenDevice(const std::string& name) override;
    std::unique_ptr<Event> CreateEvent(bool signalled) override;
    std::unique_ptr<WorkerThread> CreateThread(std::function<void()> body) override;

private:
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<SimPort>> ports_;
    SimPort layer_;
};

} // namespace lintrel::serial::sim
