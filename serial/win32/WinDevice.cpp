// SPDX-License-Identifier: GPL-3.0-or-later
#include "WinDevice.h"

#include "DcbConvert.h"
#include "WinApi.h"

#include <atomic>
#include <vector>

namespace lintrel::serial::win32 {

namespace {

// How long a record going away waits for the system to give up its operation.
constexpr DWORD kGiveUpSliceMs = 50;
constexpr int kGiveUpSlices = 40; // 2 s

// What the system writes into while an operation runs: on the heap, so a
// record whose operation the system will not give up can leave it behind.
struct WinIo {
    OVERLAPPED Overlapped{};
    DWORD MaskWord = 0; // where the system puts an event wait's mask
};

// One overlapped operation: the system's record and its own manual-reset event.
class WinRecord final : public IoRecord {
public:
    WinRecord(HANDLE device, HANDLE event) : io_(std::make_unique<WinIo>()), device_(device) {
        io_->Overlapped.hEvent = event;
    }

    // An operation still pending would write into this record after it is
    // gone: it is cancelled and waited for, within a bound; one the system
    // still holds after that keeps its part of the record for ever.
    ~WinRecord() override {
        if (!GiveUp()) {
            static_cast<void>(io_.release());
            return; // the event stays too: the system may still set it
        }
        ::CloseHandle(io_->Overlapped.hEvent);
    }

    void Start() {
        const HANDLE event = io_->Overlapped.hEvent;
        io_->Overlapped = OVERLAPPED{};
        io_->Overlapped.hEvent = event;
        Pending = false;
        Never = false;
        Mask = nullptr;
        Result = IoResult::Failed(0);
    }

    OVERLAPPED& Overlapped() { return io_->Overlapped; }
    DWORD& MaskWord() { return io_->MaskWord; }

    // Whether the system is done with the operation.
    bool Ended() const { return !Pending || Never || HasOverlappedIoCompleted(&io_->Overlapped); }

    // Cancels a pending operation and waits for it to end, in slices, within
    // a bound. False when the system still holds it.
    bool GiveUp() {
        for (int i = 0; !Ended() && i < kGiveUpSlices; ++i) {
            ::CancelIoEx(device_, &io_->Overlapped);
            ::WaitForSingleObject(io_->Overlapped.hEvent, kGiveUpSliceMs);
        }
        return Ended();
    }

    bool Pending = false;                  // started and not yet collected
    bool Never = false;                    // an event wait the device cannot serve
    std::uint32_t* Mask = nullptr;         // where the caller wants an event wait's mask
    IoResult Result = IoResult::Failed(0); // of the last operation, once collected

private:
    std::unique_ptr<WinIo> io_;
    const HANDLE device_;
};

WinRecord& Rec(IoRecord& record) {
    return static_cast<WinRecord&>(record);
}

bool Fail() {
    SetLastError(::GetLastError());
    return false;
}

class WinDevice final : public CommDevice {
public:
    explicit WinDevice(HANDLE handle) : h_(handle) {
        saved_.DCBlength = sizeof saved_;
        restoreState_ = ::GetCommState(h_, &saved_) != 0;
        restoreTimeouts_ = ::GetCommTimeouts(h_, &savedTimeouts_) != 0;
    }

    ~WinDevice() override {
        // Leave the port as we found it.
        if (restoreState_) {
            ::SetCommState(h_, &saved_);
        }
        if (restoreTimeouts_) {
            ::SetCommTimeouts(h_, &savedTimeouts_);
        }
        ::CloseHandle(h_); // a driver ends what it still holds for the handle, if it ever does
        for (Kept& kept : kept_) {
            if (!Rec(*kept.Record).GiveUp()) {
                // Still the system's: kept for the rest of the run rather than freed under it.
                static_cast<void>(kept.Record.release());
                static_cast<void>(std::make_unique<std::shared_ptr<void>>(std::move(kept.Memory)).release());
            }
        }
    }

    bool IsCommHandle() override { return ::GetFileType(h_) == FILE_TYPE_CHAR; }
    bool SetupComm(std::uint32_t in, std::uint32_t out) override {
        return ::SetupComm(h_, in, out) || Fail();
    }
    bool PurgeComm(std::uint32_t flags) override { return ::PurgeComm(h_, flags) || Fail(); }

    bool GetCommState(Dcb& dcb) override {
        DCB native{};
        native.DCBlength = sizeof native;
        if (!::GetCommState(h_, &native)) {
            return Fail();
        }
        dcb = FromNative(native);
        return true;
    }

    bool SetCommState(const Dcb& dcb) override {
        DCB native{};
        native.DCBlength = sizeof native;
        ::GetCommState(h_, &native);
        native = ToNative(dcb, native);
        return ::SetCommState(h_, &native) || Fail();
    }

    bool GetCommTimeouts(CommTimeouts& timeouts) override {
        COMMTIMEOUTS native{};
        if (!::GetCommTimeouts(h_, &native)) {
            return Fail();
        }
        timeouts = {native.ReadIntervalTimeout,       native.ReadTotalTimeoutMultiplier,
                    native.ReadTotalTimeoutConstant,  native.WriteTotalTimeoutMultiplier,
                    native.WriteTotalTimeoutConstant, latency_};
        if (latencyInTotal_) {
            timeouts.ReadTotalTimeoutConstant = 0; // ours, not the caller's
        }
        return true;
    }

    bool SetCommTimeouts(const CommTimeouts& t) override {
        COMMTIMEOUTS native{t.ReadIntervalTimeout, t.ReadTotalTimeoutMultiplier, t.ReadTotalTimeoutConstant,
                            t.WriteTotalTimeoutMultiplier, t.WriteTotalTimeoutConstant};
        // Windows has no clock from a read's first byte; a total time-out of
        // the same length bounds the wait as well, at the cost of reads that
        // finish empty while the line is idle (the reader issues the next).
        const bool intervalOnly = t.ReadIntervalTimeout != 0 && t.ReadIntervalTimeout != MAXDWORD &&
                                  t.ReadTotalTimeoutMultiplier == 0 && t.ReadTotalTimeoutConstant == 0;
        const bool latencyInTotal = t.ReadLatencyLimit != 0 && intervalOnly;
        if (latencyInTotal) {
            native.ReadTotalTimeoutConstant = t.ReadLatencyLimit;
        }
        if (!::SetCommTimeouts(h_, &native)) {
            return Fail();
        }
        latency_ = t.ReadLatencyLimit;
        latencyInTotal_ = latencyInTotal;
        return true;
    }

    bool SetCommMask(std::uint32_t mask) override { return ::SetCommMask(h_, mask) || Fail(); }

    bool ClearCommError(std::uint32_t& errors) override {
        DWORD flags = 0;
        if (!::ClearCommError(h_, &flags, nullptr)) {
            return Fail();
        }
        errors = flags | errorsSeen_.exchange(0);
        return true;
    }

    bool OutputQueued(std::uint32_t& bytes) override {
        COMSTAT status{};
        if (!Status(status)) {
            return false;
        }
        bytes = status.cbOutQue;
        return true;
    }

    std::uint32_t DropOutput() override {
        COMSTAT status{};
        if (!Status(status) || status.cbOutQue == 0 || !::PurgeComm(h_, PURGE_TXCLEAR)) {
            return 0;
        }
        return status.cbOutQue;
    }

    bool GetCommModemStatus(std::uint32_t& status) override {
        DWORD lines = 0;
        if (!::GetCommModemStatus(h_, &lines)) {
            return Fail();
        }
        status = lines;
        return true;
    }

    bool EscapeCommFunction(std::uint32_t function) override {
        return ::EscapeCommFunction(h_, function) || Fail();
    }

    std::unique_ptr<IoRecord> CreateIoRecord() override {
        const HANDLE event = ::CreateEventW(nullptr, TRUE, TRUE, nullptr); // manual reset, signalled
        if (event == nullptr) {
            Fail();
            return nullptr;
        }
        return std::make_unique<WinRecord>(h_, event);
    }

    IoResult ReadFile(IoRecord& record, std::uint8_t* buffer, std::uint32_t length) override {
        auto& r = Rec(record);
        r.Start();
        DWORD count = 0;
        if (::ReadFile(h_, buffer, length, &count, &r.Overlapped())) {
            return r.Result = IoResult::Done(count);
        }
        return Started(r);
    }

    IoResult WriteFile(IoRecord& record, const std::uint8_t* data, std::uint32_t length) override {
        auto& r = Rec(record);
        r.Start();
        DWORD count = 0;
        if (::WriteFile(h_, data, length, &count, &r.Overlapped())) {
            return r.Result = IoResult::Done(count);
        }
        return Started(r);
    }

    IoResult WaitCommEvent(IoRecord& record, std::uint32_t& mask) override {
        auto& r = Rec(record);
        r.Start();
        r.Mask = &mask;
        r.MaskWord() = 0;
        if (::WaitCommEvent(h_, &r.MaskWord(), &r.Overlapped())) {
            mask = r.MaskWord();
            return r.Result = IoResult::Done(0);
        }
        if (::GetLastError() == ERROR_NOT_SUPPORTED) {
            // A device without line events (Wine on a pty, say): the wait
            // simply never completes, as on a pty elsewhere; data still flows.
            ::ResetEvent(r.Overlapped().hEvent);
            r.Pending = r.Never = true;
            return IoResult::Pending();
        }
        return Started(r);
    }

    IoResult GetOverlappedResult(IoRecord& record, bool wait) override {
        auto& r = Rec(record);
        if (!r.Pending) {
            return r.Result; // collected already, or finished at once
        }
        if (r.Never) {
            if (!wait) {
                return IoResult::Failed(ERROR_IO_INCOMPLETE);
            }
            r.Pending = r.Never = false;
            return r.Result = IoResult::Failed(ERROR_OPERATION_ABORTED);
        }
        // Waiting for an operation that has not finished means giving it up:
        // purging does not end every driver's writes (Wine's, for one). A
        // driver that will not let go is not waited for without end.
        if (wait && !r.GiveUp()) {
            return IoResult::Failed(ERROR_IO_INCOMPLETE);
        }
        DWORD count = 0;
        const bool done = ::GetOverlappedResult(h_, &r.Overlapped(), &count, FALSE) != 0;
        // A read whose time-out ran out has ended with what it got: Windows
        // says so as success, Wine as ERROR_TIMEOUT.
        const DWORD error = done ? ERROR_SUCCESS : ::GetLastError();
        if (done || error == ERROR_TIMEOUT) {
            r.Pending = false;
            if (r.Mask) {
                *r.Mask = r.MaskWord();
            }
            return r.Result = IoResult::Done(count);
        }
        if (error == ERROR_IO_INCOMPLETE) {
            return IoResult::Failed(error);
        }
        r.Pending = false;
        r.Result = IoResult::Failed(error);
        r.Result.Count = count; // a write given up has moved these
        return r.Result;
    }

    bool CancelIo(IoRecord& record) override {
        auto& r = Rec(record);
        if (r.Never) { // nothing of it is in the system
            r.Pending = r.Never = false;
            r.Result = IoResult::Failed(ERROR_OPERATION_ABORTED);
            return true;
        }
        if (r.Pending) {
            ::CancelIoEx(h_, &r.Overlapped());
        }
        return true;
    }

    void Abandon(std::unique_ptr<IoRecord> record, std::shared_ptr<void> memory) override {
        if (!record) {
            return;
        }
        // Those the system has let go of since are freed now.
        std::erase_if(kept_, [](Kept& kept) { return Rec(*kept.Record).Ended(); });
        kept_.push_back({std::move(record), std::move(memory)});
    }

    int WaitAny(std::span<const Waitable> list, std::optional<std::chrono::milliseconds> timeout) override {
        std::vector<HANDLE> handles;
        handles.reserve(list.size());
        for (const Waitable& w : list) {
            handles.push_back(w.EventObject ? w.EventObject->Native() : Rec(*w.Record).Overlapped().hEvent);
        }
        const DWORD ms = timeout ? static_cast<DWORD>(timeout->count()) : INFINITE;
        // The lowest signalled index wins, as the engine expects.
        const DWORD result =
            ::WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, ms);
        if (result < WAIT_OBJECT_0 + handles.size()) {
            return static_cast<int>(result - WAIT_OBJECT_0);
        }
        if (result == WAIT_TIMEOUT) {
            return kWaitTimeout;
        }
        Fail();
        return kWaitFailed;
    }

private:
    // The device's status. Reading it clears the line's error flags, which are
    // the reader's to report: they are kept for its next ClearCommError.
    bool Status(COMSTAT& status) {
        DWORD flags = 0;
        if (!::ClearCommError(h_, &flags, &status)) {
            return Fail();
        }
        errorsSeen_.fetch_or(flags);
        return true;
    }

    static IoResult Started(WinRecord& r) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_IO_PENDING ||
            error == ERROR_TIMEOUT) { // ended already (Wine): collected as any other
            r.Pending = true;
            return IoResult::Pending();
        }
        return IoResult::Failed(error);
    }

    // Operations their owner gave up on that the system still held.
    struct Kept {
        std::unique_ptr<IoRecord> Record;
        std::shared_ptr<void> Memory;
    };

    const HANDLE h_;
    std::vector<Kept> kept_;
    DCB saved_{};
    COMMTIMEOUTS savedTimeouts_{};
    bool restoreState_ = false;
    bool restoreTimeouts_ = false;
    std::uint32_t latency_ = 0;
    bool latencyInTotal_ = false; // the latency stands in the total time-out
    // Error flags Status cleared, not yet reported.
    std::atomic<DWORD> errorsSeen_{0};
};

} // namespace

std::string DevicePath(const std::string& name) {
    return "\\\\.\\" + name;
}

std::unique_ptr<CommDevice> WinDeviceLayer::OpenDevice(const std::string& name) {
    // A name with a NUL in it names no device: the path would end at the NUL.
    if (name.find('\0') != std::string::npos) {
        SetLastError(kErrorFileNotFound);
        return nullptr;
    }
    const HANDLE handle = ::CreateFileA(DevicePath(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        SetLastError(::GetLastError());
        return nullptr;
    }
    return std::make_unique<WinDevice>(handle);
}

} // namespace lintrel::serial::win32

namespace lintrel::serial {

std::shared_ptr<DeviceLayer> OsDeviceLayer() {
    static const auto layer = std::make_shared<win32::WinDeviceLayer>();
    return layer;
}

} // namespace lintrel::serial
