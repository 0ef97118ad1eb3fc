// SPDX-License-Identifier: GPL-3.0-or-later
#include "NetDevice.h"

#include "../PendingRecord.h"
#include "../Timeouts.h"
#include "Socket.h"
#include "Telnet.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace lintrel::serial::net {

namespace {

// How far the writer may get ahead of the socket: beyond it, writes pend.
constexpr std::size_t kTxLimit = 64 * 1024;
// How much received data waits for the reader: beyond it the socket is not
// read, and TCP's own flow control slows the server down, as a serial
// driver's buffer does a device with flow control.
constexpr std::size_t kRxLimit = 256 * 1024;
// Consumed received bytes are dropped from the buffer's front in steps of this.
constexpr std::size_t kRxCompact = 64 * 1024;

class NetDevice;

class NetRecord final : public PendingRecord {
public:
    explicit NetRecord(NetDevice& device) : device_(device) {}
    ~NetRecord() override;

    void Begin(Kind kind) {
        What = kind;
        Pending = true;
        Finished.Reset();
    }
    void Complete(IoResult result) {
        Result = result;
        Pending = false;
        Finished.Set();
    }

    Event Finished{true}; // set while no operation is pending: what waits wait on

private:
    NetDevice& device_;
};

NetRecord& Rec(IoRecord& record) {
    return static_cast<NetRecord&>(record);
}

// A name being looked up. The lookup cannot be interrupted, so it runs on a
// thread of its own that shares only this with the device: closing the port
// gives it up at once, and the lookup ends in its own time.
struct Lookup {
    std::mutex Mutex;
    std::condition_variable Changed;
    bool Finished = false;
    bool Abandoned = false;
    std::vector<Address> Addresses;
    std::uint32_t Error = 0;
};

class NetDevice final : public CommDevice {
public:
    NetDevice(Endpoint endpoint, Socket waker, std::chrono::milliseconds connectTimeout, Resolver resolver)
        : endpoint_(std::move(endpoint)), waker_(std::move(waker)), connectTimeout_(connectTimeout),
          resolver_(std::move(resolver)) {
        io_ = std::thread([this] { Run(); });
    }

    ~NetDevice() override {
        std::shared_ptr<Lookup> lookup;
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            lookup = lookup_;
        }
        if (lookup) {
            std::lock_guard lock(lookup->Mutex);
            lookup->Abandoned = true;
            lookup->Changed.notify_all();
        }
        waker_.Wake();
        io_.join();
    }

    bool IsCommHandle() override { return true; }
    bool SetupComm(std::uint32_t, std::uint32_t) override { return true; }

    bool PurgeComm(std::uint32_t flags) override {
        std::lock_guard lock(mutex_);
        if ((flags & kPurgeRxAbort) && read_) {
            Finish(read_, IoResult::Failed(kErrorOperationAborted));
        }
        if ((flags & kPurgeTxAbort) && write_) {
            Finish(write_, IoResult::Failed(kErrorOperationAborted));
        }
        if (flags & kPurgeRxClear) {
            rx_.clear();
            rxStart_ = 0;
        }
        if (flags & kPurgeTxClear) {
            // Half of an escaped 0xFF on the wire already: its other half still goes.
            txData_.erase(dataMidPair_ ? 1 : 0);
        }
        if (ComPort()) {
            Control(rfc2217::PurgeCommand(flags));
        }
        return true;
    }

    bool GetCommState(Dcb& dcb) override {
        std::lock_guard lock(mutex_);
        dcb = dcb_;
        return true;
    }

    bool SetCommState(const Dcb& dcb) override {
        if (dcb.ByteSize < 5 || dcb.ByteSize > 8 || dcb.Parity > Dcb::kSpaceParity ||
            dcb.StopBits > Dcb::kTwoStopBits) {
            SetLastError(kErrorInvalidParameter);
            return false;
        }
        std::lock_guard lock(mutex_);
        dcb_ = dcb;
        // The settings go to the server; over raw TCP the server's own are fixed.
        if (ComPort()) {
            Control(rfc2217::LineCommands(dcb));
        }
        return true;
    }

    bool GetCommTimeouts(CommTimeouts& timeouts) override {
        std::lock_guard lock(mutex_);
        timeouts = timeouts_;
        return true;
    }

    bool SetCommTimeouts(const CommTimeouts& timeouts) override {
        std::lock_guard lock(mutex_);
        timeouts_ = timeouts;
        return true;
    }

    bool SetCommMask(std::uint32_t mask) override {
        std::lock_guard lock(mutex_);
        mask_ = mask; // what the server reported before is kept: it may well come before the reader asks
        return true;
    }

    bool ClearCommError(std::uint32_t& errors) override {
        std::lock_guard lock(mutex_);
        errors = errors_;
        errors_ = 0;
        return true;
    }

    // Read without the device's lock: the caller may be a window that must never wait.
    bool GetCommModemStatus(std::uint32_t& status) override {
        const std::uint32_t modem = modem_.load();
        if (modem == kNoModemLines) {
            SetLastError(
                kErrorNotSupported); // raw TCP has no lines; a server that never said has none to show
            return false;
        }
        status = modem;
        return true;
    }

    bool EscapeCommFunction(std::uint32_t function) override {
        std::uint8_t value = 0;
        switch (function) {
        case kSetDtr:
            value = rfc2217::kDtrOn;
            break;
        case kClrDtr:
            value = rfc2217::kDtrOff;
            break;
        case kSetRts:
            value = rfc2217::kRtsOn;
            break;
        case kClrRts:
            value = rfc2217::kRtsOff;
            break;
        case kSetBreak:
            value = rfc2217::kBreakOn;
            break;
        case kClrBreak:
            value = rfc2217::kBreakOff;
            break;
        default:
            SetLastError(kErrorInvalidParameter);
            return false;
        }
        std::lock_guard lock(mutex_);
        if (!ComPort()) {
            SetLastError(kErrorNotSupported);
            return false;
        }
        Control(rfc2217::Subnegotiation(rfc2217::SetControl, std::string(1, static_cast<char>(value))));
        return true;
    }

    bool HasBreak() override {
        std::lock_guard lock(mutex_);
        return ComPort();
    }

    // Commands go out before queued data: a break waits for this to be 0.
    bool OutputQueued(std::uint32_t& bytes) override {
        std::lock_guard lock(mutex_);
        bytes = QueuedData();
        return true;
    }

    // What the socket has taken goes on, and the server is not asked to purge:
    // the count of what did not go stays exact.
    std::uint32_t DropOutput() override {
        std::lock_guard lock(mutex_);
        const std::uint32_t dropped = QueuedData();
        // Half of an escaped 0xFF on the wire already: its other half still goes.
        txData_.erase(dataMidPair_ ? 1 : 0);
        return dropped;
    }

    // A record going away is forgotten: an operation still pending on it ends with it.
    void Forget(NetRecord* record) {
        std::lock_guard lock(mutex_);
        for (NetRecord** pending : {&read_, &write_, &wait_}) {
            if (*pending == record) {
                *pending = nullptr;
            }
        }
    }

    std::unique_ptr<IoRecord> CreateIoRecord() override {
        try {
            return std::make_unique<NetRecord>(*this);
        } catch (const std::system_error&) {
            SetLastError(kErrorNotEnoughMemory);
            return nullptr;
        }
    }

    IoResult ReadFile(IoRecord& record, std::uint8_t* buffer, std::uint32_t length) override {
        auto& r = Rec(record);
        std::lock_guard lock(mutex_);
        const auto now = Clock::now();
        r.StartRead(buffer, length, timeouts_, now);
        Fill(r, now);
        if (r.ReadComplete(now)) {
            return r.ReadDone();
        }
        if (!up_ && !connecting_) { // what was received before the end has been delivered
            return r.ReadFailed(failure_);
        }
        r.Begin(NetRecord::Kind::Read);
        read_ = &r;
        waker_.Wake(); // a new deadline
        return IoResult::Pending();
    }

    IoResult WriteFile(IoRecord& record, const std::uint8_t* data, std::uint32_t length) override {
        auto& r = Rec(record);
        std::lock_guard lock(mutex_);
        if (!up_ && !connecting_) {
            return IoResult::Failed(failure_);
        }
        if (const std::uint32_t taken = Take(data, length)) {
            return IoResult::Done(taken);
        }
        r.StartWrite(data, length, WriteLimit(timeouts_, length));
        r.Begin(NetRecord::Kind::Write);
        write_ = &r;
        waker_.Wake();
        return IoResult::Pending();
    }

    IoResult WaitCommEvent(IoRecord& record, std::uint32_t& mask) override {
        auto& r = Rec(record);
        std::lock_guard lock(mutex_);
        if (mask_ == 0) {
            return IoResult::Failed(kErrorInvalidParameter);
        }
        if (events_ & mask_) {
            mask = events_ & mask_;
            events_ &= ~mask;
            return IoResult::Done(0);
        }
        r.Mask = &mask;
        r.Begin(NetRecord::Kind::EventWait);
        wait_ = &r;
        return IoResult::Pending();
    }

    IoResult GetOverlappedResult(IoRecord& record, bool wait) override {
        auto& r = Rec(record);
        std::lock_guard lock(mutex_);
        if (r.Pending) {
            if (!wait) {
                return IoResult::Failed(kErrorIoIncomplete);
            }
            // Waiting for an operation that has not finished means giving it up.
            Finish(PendingSlot(r), IoResult::Failed(kErrorOperationAborted));
        }
        return r.Result;
    }

    bool CancelIo(IoRecord& record) override {
        auto& r = Rec(record);
        std::lock_guard lock(mutex_);
        if (r.Pending) {
            Finish(PendingSlot(r), IoResult::Failed(kErrorOperationAborted));
        }
        return true;
    }

    int WaitAny(std::span<const Waitable> list, std::optional<std::chrono::milliseconds> timeout) override {
        std::vector<Event*> events;
        events.reserve(list.size());
        for (const Waitable& w : list) {
            events.push_back(w.EventObject ? w.EventObject : &Rec(*w.Record).Finished);
        }
        return WaitForEvents(events, timeout);
    }

    bool LinkChanges() override { return true; }

    LinkState Link() override {
        std::lock_guard lock(mutex_);
        LinkState link{up_, everUp_, reason_, failure_, "", signature_, true};
        if (comPortRefused_) {
            link.Note = "the server does not take line settings (it refused the COM-PORT option): "
                        "the line stays as the server has it";
        }
        return link;
    }

private:
    static constexpr std::uint32_t kNoModemLines = 0xFFFFFFFFu;

    bool Telnet() const { return endpoint_.Kind == Protocol::Rfc2217; }
    // Called with mutex_ held: whether the server takes Com Port Option commands.
    bool ComPort() const { return Telnet() && !comPortRefused_; }

    // Called with mutex_ held.
    void Control(const std::string& bytes) {
        if (!bytes.empty()) {
            txControl_ += bytes;
            waker_.Wake();
        }
    }

    // Called with mutex_ held: data bytes not yet handed to the socket (an
    // escaped 0xFF counts once; one whose first half went counts as gone).
    std::uint32_t QueuedData() const {
        std::uint32_t count = 0;
        for (std::size_t i = dataMidPair_ ? 1 : 0; i < txData_.size(); ++count) {
            i += Telnet() && static_cast<std::uint8_t>(txData_[i]) == rfc2217::IAC ? 2 : 1;
        }
        return count;
    }

    // Called with mutex_ held: the pending-record pointer that holds `r`.
    NetRecord*& PendingSlot(NetRecord& r) { return &r == read_ ? read_ : &r == write_ ? write_ : wait_; }

    // Called with mutex_ held: one of the pending-record pointers.
    void Finish(NetRecord*& pending, IoResult result) {
        if (pending) {
            pending->Complete(result);
            pending = nullptr;
        }
    }

    // Called with mutex_ held: received bytes not yet read.
    std::size_t RxPending() const { return rx_.size() - rxStart_; }

    // Called with mutex_ held: moves received bytes into a read.
    void Fill(NetRecord& r, Clock::time_point now) {
        const std::span<std::uint8_t> space = r.ReadSpace();
        const std::size_t n = std::min(space.size(), RxPending());
        if (n == 0) {
            return;
        }
        std::memcpy(space.data(), rx_.data() + rxStart_, n);
        rxStart_ += n;
        r.ReadTook(static_cast<std::uint32_t>(n), now);
        if (rxStart_ == rx_.size()) {
            rx_.clear();
            rxStart_ = 0;
        } else if (rxStart_ >= kRxCompact) {
            rx_.erase(0, rxStart_);
            rxStart_ = 0;
        }
        if (rxHeld_ && RxPending() < kRxLimit) {
            rxHeld_ = false;
            waker_.Wake(); // the socket is read again
        }
    }

    // Called with mutex_ held: takes what fits of a write; 0 when nothing does.
    std::uint32_t Take(const std::uint8_t* data, std::uint32_t length) {
        if (suspended_ || txData_.size() >= kTxLimit) {
            return 0;
        }
        const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(length, kTxLimit - txData_.size()));
        const std::string_view bytes(reinterpret_cast<const char*>(data), n);
        txData_ += Telnet() ? rfc2217::Escape(bytes) : std::string(bytes);
        waker_.Wake();
        return n;
    }

    // Called with mutex_ held: completes what can complete now.
    void Progress(Clock::time_point now) {
        if (read_) {
            Fill(*read_, now);
            if (read_->ReadComplete(now)) {
                Finish(read_, read_->ReadDone());
            }
        }
        if (write_) {
            if (const std::uint32_t taken = Take(write_->Data, write_->Length)) {
                Finish(write_, IoResult::Done(taken));
            } else if (write_->WriteDeadline && now >= *write_->WriteDeadline) {
                Finish(write_, IoResult::Done(0)); // the write time-out ran out
            }
        }
        if (wait_ && (events_ & mask_)) {
            *wait_->Mask = events_ & mask_;
            events_ &= ~*wait_->Mask;
            Finish(wait_, IoResult::Done(0));
        }
    }

    // Called with mutex_ held.
    std::optional<Clock::time_point> NextDeadline() const {
        std::optional<Clock::time_point> next;
        const auto earlier = [&next](std::optional<Clock::time_point> t) {
            if (t && (!next || *t < *next)) {
                next = t;
            }
        };
        if (read_) {
            earlier(ReadDeadline(read_->Rule, read_->Progress));
        }
        if (write_) {
            earlier(write_->WriteDeadline);
        }
        return next;
    }

    // Called with mutex_ held: the link is down for good.
    void Down(std::uint32_t error, std::string reason) {
        modem_ = kNoModemLines;
        if (!up_ && !connecting_) {
            return;
        }
        up_ = false;
        connecting_ = false;
        failure_ = error;
        reason_ = std::move(reason);
        if (read_) { // bytes in hand go first; the next read meets the failure
            Finish(read_, read_->ReadFailed(error));
        }
        Finish(write_, IoResult::Failed(error));
        // A pending event wait is left as it is: the failing read says the
        // line is gone, after the data that came before it.
    }

    // The connection's own thread.
    void Run() {
        Socket socket;
        if (!Connect(socket)) {
            return;
        }
        {
            std::lock_guard lock(mutex_);
            up_ = everUp_ = true;
            connecting_ = false;
            if (Telnet()) { // first the greeting, then what was asked for while connecting
                txControl_ = rfc2217::Greeting() + rfc2217::NotificationMasks() +
                             rfc2217::SignatureRequest() + txControl_;
            }
        }
        Serve(socket);
    }

    std::vector<Address> Addresses(Clock::time_point deadline) {
        std::uint32_t error = 0;
        if (resolver_) {
            std::vector<Address> addresses = resolver_(endpoint_.Host, endpoint_.Port, error);
            if (addresses.empty()) {
                std::lock_guard device(mutex_);
                Down(kErrorHostNotFound, "the host is not known");
            }
            return addresses;
        }
        std::vector<Address> addresses = Resolve(endpoint_.Host, endpoint_.Port, true, error);
        if (!addresses.empty()) {
            return addresses;
        }
        auto lookup = std::make_shared<Lookup>();
        {
            std::lock_guard lock(mutex_);
            if (stopping_) {
                return {};
            }
            lookup_ = lookup;
        }
        std::thread([lookup, host = endpoint_.Host, port = endpoint_.Port] {
            std::uint32_t failure = 0;
            std::vector<Address> found = Resolve(host, port, false, failure);
            std::lock_guard lock(lookup->Mutex);
            lookup->Addresses = std::move(found);
            lookup->Error = failure;
            lookup->Finished = true;
            lookup->Changed.notify_all();
        }).detach();
        std::unique_lock lock(lookup->Mutex);
        lookup->Changed.wait_until(lock, deadline, [&] { return lookup->Finished || lookup->Abandoned; });
        if (!lookup->Finished && !lookup->Abandoned) {
            std::lock_guard device(mutex_);
            Down(kErrorTimedOut, "looking up the host took too long");
        } else if (lookup->Finished && lookup->Addresses.empty()) {
            std::lock_guard device(mutex_);
            Down(kErrorHostNotFound, "the host is not known");
        }
        return lookup->Finished ? lookup->Addresses : std::vector<Address>{};
    }

    bool Connect(Socket& socket) {
        const auto deadline = Clock::now() + connectTimeout_;
        const std::vector<Address> addresses = Addresses(deadline);
        std::uint32_t error = kErrorHostNotFound;
        bool timedOut = false;
        for (std::size_t i = 0; i < addresses.size(); ++i) {
            // Each address gets its share of what time is left, so one that
            // never answers (often the first, IPv6) leaves the next its turn.
            const auto share = (deadline - Clock::now()) / static_cast<long>(addresses.size() - i);
            const auto until = Clock::now() + share;
            socket = Socket::Stream(addresses[i].Family, error);
            if (!socket.Valid() || !socket.StartConnect(addresses[i], error)) {
                continue; // refused at once: the next address, if any
            }
            for (;;) {
                {
                    std::lock_guard lock(mutex_);
                    if (stopping_) {
                        return false;
                    }
                }
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
                if (left <= 0) {
                    timedOut = true;
                    break;
                }
                const Readiness r = Poll(socket, false, true, waker_, static_cast<int>(left));
                if (r.Woken) {
                    waker_.Drain();
                }
                if (r.Writable || r.Failed) {
                    error = socket.ConnectResult();
                    if (error == 0) {
                        return true;
                    }
                    timedOut = false;
                    break;
                }
            }
        }
        std::lock_guard lock(mutex_);
        if (stopping_) {
            return false;
        }
        if (timedOut && error != kErrorHostNotFound && !addresses.empty()) {
            const auto ms = connectTimeout_.count();
            Down(kErrorTimedOut, "no answer within " + (ms % 1000 == 0 ? std::to_string(ms / 1000) + " s"
                                                                       : std::to_string(ms) + " ms"));
        } else {
            Down(error, "cannot connect: " + NetErrorText(error));
        }
        return false;
    }

    void Serve(Socket& socket) {
        std::vector<char> buffer(64 * 1024);
        rfc2217::Decoder decoder;
        for (;;) {
            bool reading = false;
            bool writing = false;
            int timeout = -1;
            std::size_t room = 0;
            {
                std::lock_guard lock(mutex_);
                if (stopping_ || !up_) {
                    return;
                }
                room = kRxLimit - std::min(kRxLimit, RxPending());
                reading = room > 0;
                rxHeld_ = !reading;
                writing = !txControl_.empty() || dataMidPair_ || (!txData_.empty() && !suspended_);
                if (const auto next = NextDeadline()) {
                    const auto left =
                        std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now()).count();
                    timeout = static_cast<int>(std::clamp<long long>(left, 0, 60000));
                }
            }
            const Readiness ready = Poll(socket, reading, writing, waker_, timeout);
            if (ready.Woken) {
                waker_.Drain();
            }
            // Received and decoded without the device's lock, which the
            // reader and the window take: they never wait for the network.
            std::uint32_t error = 0;
            bool closed = false;
            bool good = true;
            rfc2217::Received in;
            if (reading && (ready.Readable || ready.Failed)) {
                std::size_t got = 0;
                for (int i = 0; i < 16 && got < room; ++i) { // a share at a time, so writing keeps its turn
                    const long n = socket.Receive(buffer.data(), std::min(buffer.size(), room - got), error);
                    if (n == 0) {
                        break;
                    }
                    if (n < 0) {
                        closed = true;
                        break;
                    }
                    got += static_cast<std::size_t>(n);
                    if (!Telnet()) {
                        in.Data.append(buffer.data(), static_cast<std::size_t>(n));
                    } else if (!decoder.Feed(reinterpret_cast<const std::uint8_t*>(buffer.data()),
                                             static_cast<std::size_t>(n), in)) {
                        good = false;
                        break;
                    }
                }
            }
            std::lock_guard lock(mutex_);
            if (stopping_) {
                return;
            }
            const auto now = Clock::now();
            Received(in); // what came before any fault is the line's own
            if (!good) {
                Progress(now);
                Down(kErrorInvalidData, "the server broke the RFC 2217 protocol: " + decoder.Error());
                return;
            }
            if (!closed && !SendAll(socket, error)) {
                closed = true;
            }
            Progress(now);
            if (closed) {
                std::string reason = error == 0 ? "the server closed the connection"
                                                : "the connection failed: " + NetErrorText(error);
                if (Telnet() && !comPortAnswered_) {
                    // Whatever listens there does not speak the protocol:
                    // asking again would only get the same.
                    Down(kErrorInvalidData, "not an RFC 2217 server: " + reason +
                                                " before it answered for the Com Port Control Option");
                } else {
                    Down(error == 0 ? kErrorDeviceNotConnected : error, std::move(reason));
                }
                return;
            }
        }
    }

    // Called with mutex_ held: what the server sent.
    void Received(rfc2217::Received& in) {
        if (rx_.empty()) {
            rx_.swap(in.Data);
            rxStart_ = 0;
        } else {
            rx_ += in.Data;
        }
        txControl_ += in.Reply;
        errors_ |= in.Errors;
        events_ |= in.Events;
        if (in.ModemReported) {
            modem_ = in.ModemStatus;
        }
        if (in.FlowChanges > 0) {
            suspended_ = in.Suspended;
        }
        comPortRefused_ = comPortRefused_ || in.ComPortRefused;
        comPortAnswered_ = comPortAnswered_ || in.ComPortAnswered;
        if (!in.ServerSignature.empty()) {
            signature_ = in.ServerSignature;
        }
    }

    // Called with mutex_ held: sends what the socket takes now. Telnet
    // commands go out only between data bytes, never between the two halves
    // of an escaped 0xFF; data waits while a command is half sent.
    bool SendAll(Socket& socket, std::uint32_t& error) {
        if (dataMidPair_ && !SendData(socket, 1, error)) {
            return false;
        }
        if (dataMidPair_) {
            return true; // the second half first, when the socket takes it
        }
        if (!Send(socket, txControl_, error)) {
            return false;
        }
        if (txControl_.empty() && !suspended_) {
            return SendData(socket, txData_.size(), error);
        }
        return true;
    }

    // Called with mutex_ held: up to `most` bytes of data, noting whether the
    // wire now stands inside an escaped 0xFF.
    bool SendData(Socket& socket, std::size_t most, std::uint32_t& error) {
        std::size_t sent = 0;
        while (sent < most) {
            const long n = socket.Send(txData_.data() + sent, most - sent, error);
            if (n < 0) {
                return false;
            }
            if (n == 0) {
                break; // full: the rest when it is writable again
            }
            if (Telnet()) {
                for (std::size_t i = sent; i < sent + static_cast<std::size_t>(n); ++i) {
                    dataMidPair_ = !dataMidPair_ && static_cast<std::uint8_t>(txData_[i]) == rfc2217::IAC;
                }
            }
            sent += static_cast<std::size_t>(n);
        }
        txData_.erase(0, sent);
        return true;
    }

    // Called with mutex_ held: sends what the socket takes now.
    static bool Send(Socket& socket, std::string& pending, std::uint32_t& error) {
        while (!pending.empty()) {
            const long n = socket.Send(pending.data(), pending.size(), error);
            if (n < 0) {
                return false;
            }
            if (n == 0) {
                return true; // full: the rest when it is writable again
            }
            pending.erase(0, static_cast<std::size_t>(n));
        }
        return true;
    }

    const Endpoint endpoint_;
    Socket waker_;
    const std::chrono::milliseconds connectTimeout_;
    const Resolver resolver_;

    std::mutex mutex_;
    bool stopping_ = false;
    bool connecting_ = true;
    bool up_ = false;
    bool everUp_ = false;
    std::uint32_t failure_ = 0;
    std::string reason_;
    std::shared_ptr<Lookup> lookup_;

    Dcb dcb_;
    CommTimeouts timeouts_;
    std::uint32_t mask_ = 0;
    std::uint32_t events_ = 0;
    std::uint32_t errors_ = 0;
    std::atomic<std::uint32_t> modem_{kNoModemLines}; // the lines as the server last told them
    bool suspended_ = false;                          // the server asked us to hold our data
    bool comPortRefused_ = false;
    bool comPortAnswered_ = false; // a Telnet server that knows the option, whether it takes it or not
    std::string signature_;

    std::string rx_;
    std::size_t rxStart_ = 0;
    bool rxHeld_ = false; // full: the socket is not read until the reader takes some
    std::string txControl_;
    std::string txData_;       // escaped already
    bool dataMidPair_ = false; // the wire stands between the two bytes of an escaped 0xFF
    NetRecord* read_ = nullptr;
    NetRecord* write_ = nullptr;
    NetRecord* wait_ = nullptr;

    std::thread io_; // last: it starts once everything above exists
};

NetRecord::~NetRecord() {
    device_.Forget(this);
}

} // namespace

bool IsNetworkName(const std::string& name) {
    return name.rfind("rfc2217://", 0) == 0 || name.rfind("tcp://", 0) == 0;
}

std::optional<Endpoint> ParseEndpoint(const std::string& name) {
    Endpoint e;
    std::string rest;
    if (name.rfind("rfc2217://", 0) == 0) {
        e.Kind = Protocol::Rfc2217;
        rest = name.substr(10);
    } else if (name.rfind("tcp://", 0) == 0) {
        e.Kind = Protocol::RawTcp;
        rest = name.substr(6);
    } else {
        return std::nullopt;
    }
    std::size_t colon = 0;
    if (!rest.empty() && rest[0] == '[') {
        const std::size_t close = rest.find(']');
        if (close == std::string::npos || close + 1 >= rest.size() || rest[close + 1] != ':') {
            return std::nullopt;
        }
        e.Host = rest.substr(1, close - 1);
        colon = close + 1;
    } else {
        colon = rest.rfind(':');
        if (colon == std::string::npos) {
            return std::nullopt;
        }
        e.Host = rest.substr(0, colon);
        if (e.Host.find(':') != std::string::npos) {
            return std::nullopt; // an IPv6 address wants its brackets
        }
    }
    const std::string port = rest.substr(colon + 1);
    if (e.Host.empty() || e.Host.find_first_of(std::string("/\0 ", 3)) != std::string::npos || port.empty() ||
        port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    const unsigned long number = std::stoul(port);
    if (number == 0 || number > 65535) {
        return std::nullopt;
    }
    e.Port = static_cast<std::uint16_t>(number);
    return e;
}

std::unique_ptr<CommDevice> NetDeviceLayer::OpenDevice(const std::string& name) {
    std::optional<Endpoint> endpoint = ParseEndpoint(name);
    if (!endpoint) {
        SetLastError(kErrorInvalidName);
        return nullptr;
    }
    std::uint32_t error = 0;
    Socket waker = Socket::Waker(error);
    if (!waker.Valid()) {
        SetLastError(error);
        return nullptr;
    }
    try {
        return std::make_unique<NetDevice>(std::move(*endpoint), std::move(waker), connectTimeout_,
                                           resolver_);
    } catch (const std::system_error&) {
        SetLastError(kErrorNotEnoughMemory);
        return nullptr;
    }
}

} // namespace lintrel::serial::net
