// SPDX-License-Identifier: GPL-3.0-or-later
#include "PosixDevice.h"

#include "../PendingRecord.h"
#include "../Timeouts.h"
#include "LineWatch.h"
#include "Speed.h"
#include "TermiosSettings.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <vector>
#ifdef __linux__
#include <linux/serial.h>
#endif

namespace lintrel::serial::posix {

namespace {

// How often line events are looked for while an event wait is pending. The
// kernel offers no cancellable wait for modem lines, so they are compared.
constexpr std::chrono::milliseconds kLineProbe(25);
// How often the output queue is looked at while RTS is held up for a write.
constexpr std::chrono::milliseconds kDrainProbeMin(1), kDrainProbeMax(50);

class PosixRecord final : public PendingRecord {
public:
    void Finish(IoResult result) {
        Result = result;
        Pending = false;
    }

    // RTS toggle: the bytes are written, and RTS stays up until they are on the wire.
    bool Draining = false;
    std::uint32_t Written = 0;
    Clock::time_point NextDrainProbe;
    Clock::time_point NextProbe;
};

PosixRecord& Rec(IoRecord& record) {
    return static_cast<PosixRecord&>(record);
}

bool Unsupported(int error) {
    return error == ENOTTY || error == EINVAL || error == ENOSYS;
}

class PosixDevice final : public CommDevice {
public:
    explicit PosixDevice(int fd) : fd_(fd) {
        restore_ = ::tcgetattr(fd_, &saved_) == 0;
        if (restore_) {
            // Raw from the start: whatever becomes of the line record later,
            // bytes are never echoed, edited or translated.
            termios raw = saved_;
            MakeRaw(raw);
            ::tcsetattr(fd_, TCSANOW, &raw);
        }
    }

    ~PosixDevice() override {
        if (restore_) {
            ::tcsetattr(fd_, TCSANOW, &saved_); // leave the port as we found it
        }
        ::ioctl(fd_, TIOCNXCL);
        ::close(fd_);
    }

    bool IsCommHandle() override {
        struct stat st {};
        if (::fstat(fd_, &st) != 0) {
            return Fail(errno);
        }
        return S_ISCHR(st.st_mode) && ::isatty(fd_) == 1;
    }

    // The kernel sizes its own queues.
    bool SetupComm(std::uint32_t, std::uint32_t) override { return true; }

    bool PurgeComm(std::uint32_t flags) override {
        if (flags & (kPurgeRxAbort | kPurgeRxClear)) {
            ::tcflush(fd_, TCIFLUSH);
        }
        // A pty's far end has the bytes already (its queue says 0): a flush
        // there would take back what it has not read yet.
        int queued = 0;
        if ((flags & (kPurgeTxAbort | kPurgeTxClear)) && ::ioctl(fd_, TIOCOUTQ, &queued) == 0 && queued > 0) {
            ::tcflush(fd_, TCOFLUSH);
        }
        return true;
    }

    bool GetCommState(Dcb& dcb) override {
        termios tio{};
        if (::tcgetattr(fd_, &tio) != 0) {
            return Fail(errno);
        }
        std::lock_guard lock(mutex_);
        dcb = dcb_;
        TermiosToDcb(tio, dcb);
        std::uint32_t baud = 0;
        if (GetSpeed(fd_, baud)) {
            dcb.BaudRate = baud;
        }
        return true;
    }

    bool SetCommState(const Dcb& dcb) override {
        termios tio{};
        if (::tcgetattr(fd_, &tio) != 0) {
            return Fail(errno);
        }
        if (!DcbToTermios(dcb, tio)) {
            SetLastError(kErrorInvalidParameter);
            return false;
        }
        if (!SetModesAndSpeed(fd_, ModesOf(tio), dcb.BaudRate)) {
            return Fail(errno);
        }
        const ModemLines lines = IdleModemLines(dcb);
        SetModemLine(TIOCM_DTR, lines.Dtr);
        SetModemLine(TIOCM_RTS, lines.Rts);
        std::lock_guard lock(mutex_);
        dcb_ = dcb;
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
        eventMask_ = mask;
        watch_.Restart();
        ProbeLine(); // the baseline that later changes are measured against
        return true;
    }

    bool ClearCommError(std::uint32_t& errors) override {
        std::lock_guard lock(mutex_);
        if (const std::uint32_t error = ProbeLine()) {
            SetLastError(error);
            return false;
        }
        errors = watch_.TakeErrors();
        return true;
    }

    bool GetCommModemStatus(std::uint32_t& status) override {
        int lines = 0;
        if (::ioctl(fd_, TIOCMGET, &lines) != 0) {
            return FailLines(errno);
        }
        status = ((lines & TIOCM_CTS) ? kMsCtsOn : 0) | ((lines & TIOCM_DSR) ? kMsDsrOn : 0) |
                 ((lines & TIOCM_RI) ? kMsRingOn : 0) | ((lines & TIOCM_CD) ? kMsRlsdOn : 0);
        return true;
    }

    bool EscapeCommFunction(std::uint32_t function) override {
        int line = 0;
        bool raise = false;
        switch (function) {
        case kSetDtr:
        case kClrDtr:
            line = TIOCM_DTR;
            raise = function == kSetDtr;
            break;
        case kSetRts:
        case kClrRts:
            line = TIOCM_RTS;
            raise = function == kSetRts;
            break;
        case kSetBreak:
        case kClrBreak:
            if (::ioctl(fd_, function == kSetBreak ? TIOCSBRK : TIOCCBRK) != 0) {
                return FailLines(errno);
            }
            return true;
        default:
            SetLastError(kErrorInvalidParameter);
            return false;
        }
        if (::ioctl(fd_, raise ? TIOCMBIS : TIOCMBIC, &line) != 0) {
            return FailLines(errno);
        }
        return true;
    }

    std::unique_ptr<IoRecord> CreateIoRecord() override { return std::make_unique<PosixRecord>(); }

    bool OutputQueued(std::uint32_t& bytes) override {
        int queued = 0;
        if (::ioctl(fd_, TIOCOUTQ, &queued) != 0) {
            return FailLines(errno);
        }
        bytes = static_cast<std::uint32_t>(std::max(queued, 0));
#ifdef __linux__
        // The driver's queue empties before its last byte has left the transmitter.
        unsigned int lsr = 0;
        if (bytes == 0 && ::ioctl(fd_, TIOCSERGETLSR, &lsr) == 0 && (lsr & TIOCSER_TEMT) == 0) {
            bytes = 1;
        }
#endif
        return true;
    }

    std::uint32_t DropOutput() override {
        // A pty says 0 whatever its far end has not read: it is then left alone,
        // since a flush would drop bytes without saying how many.
        int queued = 0;
        if (::ioctl(fd_, TIOCOUTQ, &queued) != 0 || queued <= 0) {
            return 0;
        }
        ::tcflush(fd_, TCOFLUSH);
        return static_cast<std::uint32_t>(queued);
    }

    IoResult ReadFile(IoRecord& record, std::uint8_t* buffer, std::uint32_t length) override {
        auto& r = Rec(record);
        r.What = PosixRecord::Kind::Read;
        r.Pending = true;
        const auto now = Clock::now();
        {
            std::lock_guard lock(mutex_);
            r.StartRead(buffer, length, timeouts_, now);
        }
        ProgressRead(r, true, now);
        return r.Pending ? IoResult::Pending() : r.Result;
    }

    IoResult WriteFile(IoRecord& record, const std::uint8_t* data, std::uint32_t length) override {
        auto& r = Rec(record);
        r.What = PosixRecord::Kind::Write;
        r.Pending = true;
        r.Draining = false;
        {
            std::lock_guard lock(mutex_);
            r.StartWrite(data, length, WriteLimit(timeouts_, length));
        }
        ProgressWrite(r, true, Clock::now());
        return r.Pending ? IoResult::Pending() : r.Result;
    }

    IoResult WaitCommEvent(IoRecord& record, std::uint32_t& mask) override {
        auto& r = Rec(record);
        r.What = PosixRecord::Kind::EventWait;
        r.Pending = true;
        r.Mask = &mask;
        {
            std::lock_guard lock(mutex_);
            if (eventMask_ == 0) {
                r.Finish(IoResult::Failed(kErrorInvalidParameter));
                return r.Result;
            }
        }
        ProgressEvent(r, Clock::now());
        return r.Pending ? IoResult::Pending() : r.Result;
    }

    IoResult GetOverlappedResult(IoRecord& record, bool wait) override {
        auto& r = Rec(record);
        if (r.Pending) {
            if (!wait) {
                return IoResult::Failed(kErrorIoIncomplete);
            }
            // Nothing of ours is in flight inside the kernel: waiting for an
            // operation that was not signalled means giving it up.
            GiveUp(r);
        }
        return r.Result;
    }

    bool CancelIo(IoRecord& record) override {
        GiveUp(Rec(record));
        return true;
    }

    int WaitAny(std::span<const Waitable> list, std::optional<std::chrono::milliseconds> timeout) override {
        const std::optional<Clock::time_point> limit =
            timeout ? std::optional(Clock::now() + *timeout) : std::nullopt;
        // Kept per thread: the reader waits once per chunk, and should not allocate each time.
        thread_local std::vector<pollfd> fds;
        fds.reserve(list.size() + 1);
        for (;;) {
            if (const int index = Signalled(list); index >= 0) {
                return index;
            }
            fds.clear();
            short want = 0;
            std::optional<Clock::time_point> wake = limit;
            const auto earlier = [&wake](Clock::time_point t) {
                if (!wake || t < *wake) {
                    wake = t;
                }
            };
            for (const Waitable& w : list) {
                if (w.EventObject) {
                    fds.push_back({w.EventObject->Native(), POLLIN, 0});
                    continue;
                }
                auto& r = Rec(*w.Record);
                switch (r.What) {
                case PosixRecord::Kind::Read:
                    want |= POLLIN;
                    if (auto deadline = ReadDeadline(r.Rule, r.Progress)) {
                        earlier(*deadline);
                    }
                    break;
                case PosixRecord::Kind::Write:
                    if (r.Draining) {
                        earlier(r.NextDrainProbe);
                        break;
                    }
                    want |= POLLOUT;
                    if (r.WriteDeadline) {
                        earlier(*r.WriteDeadline);
                    }
                    break;
                case PosixRecord::Kind::EventWait:
                    if (LineProbesWork()) {
                        earlier(r.NextProbe);
                    }
                    break;
                case PosixRecord::Kind::None:
                    break;
                }
            }
            // Without an operation of ours on it, the descriptor is left out:
            // a hung-up line would otherwise wake this wait for ever.
            fds.push_back({want != 0 ? fd_ : -1, want, 0});
            int ms = -1;
            if (wake) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(*wake - Clock::now()).count();
                ms = static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
            }
            const int n = ::poll(fds.data(), static_cast<nfds_t>(fds.size()), ms);
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                Fail(errno);
                return kWaitFailed;
            }
            const short revents = fds.back().revents;
            const auto now = Clock::now();
            for (const Waitable& w : list) {
                if (!w.Record || !Rec(*w.Record).Pending) {
                    continue;
                }
                auto& r = Rec(*w.Record);
                if (revents & POLLNVAL) {
                    r.Finish(IoResult::Failed(kErrorInvalidHandle));
                    continue;
                }
                switch (r.What) {
                case PosixRecord::Kind::Read:
                    ProgressRead(r, (revents & (POLLIN | POLLHUP | POLLERR)) != 0, now);
                    break;
                case PosixRecord::Kind::Write:
                    if (r.Draining) {
                        ProgressDrain(r, now);
                    } else {
                        ProgressWrite(r, (revents & (POLLOUT | POLLHUP | POLLERR)) != 0, now);
                    }
                    break;
                case PosixRecord::Kind::EventWait:
                    if (LineProbesWork() && now >= r.NextProbe) {
                        ProgressEvent(r, now);
                    }
                    break;
                case PosixRecord::Kind::None:
                    break;
                }
            }
            if (limit && now >= *limit) {
                const int index = Signalled(list);
                return index >= 0 ? index : kWaitTimeout;
            }
        }
    }

private:
    static bool Fail(int error) {
        SetLastError(ErrorFromErrno(error));
        return false;
    }

    // A pty, or a driver without modem lines, refuses the modem ioctls: that is
    // "not supported", not a failing device.
    static bool FailLines(int error) {
        SetLastError(Unsupported(error) ? kErrorNotSupported : ErrorFromErrno(error));
        return false;
    }

    static int Signalled(std::span<const Waitable> list) {
        for (std::size_t i = 0; i < list.size(); ++i) {
            const Waitable& w = list[i];
            const bool set = w.EventObject ? w.EventObject->IsSet() : !Rec(*w.Record).Pending;
            if (set) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }

    void SetModemLine(int line, bool raised) {
        // A pty has no modem lines: ENOTTY there is not a failure.
        ::ioctl(fd_, raised ? TIOCMBIS : TIOCMBIC, &line);
    }

    void ProgressRead(PosixRecord& r, bool readable, Clock::time_point now) {
        while (readable && !r.ReadSpace().empty()) {
            const std::span<std::uint8_t> space = r.ReadSpace();
            const ssize_t n = ::read(fd_, space.data(), space.size());
            if (n > 0) {
                r.ReadTook(static_cast<std::uint32_t>(n), now);
                continue;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                break;
            }
            // With VMIN 1 a read of nothing means the line hung up. Bytes in
            // hand are delivered first; the next read meets the error again.
            const std::uint32_t error = n == 0 ? kErrorDeviceNotConnected : ErrorFromErrno(errno);
            r.Finish(r.ReadFailed(error));
            return;
        }
        if (r.ReadComplete(Clock::now())) {
            r.Finish(r.ReadDone());
        }
    }

    void ProgressWrite(PosixRecord& r, bool writable, Clock::time_point now) {
        if (writable) {
            bool toggle = false;
            {
                std::lock_guard lock(mutex_);
                toggle = dcb_.RtsControl() == Dcb::kRtsControlToggle;
            }
            if (toggle) {
                SetModemLine(TIOCM_RTS, true);
            }
            ssize_t n = 0;
            do {
                n = ::write(fd_, r.Data, r.Length);
            } while (n < 0 && errno == EINTR);
            if (toggle && n > 0) {
                // RTS stays up until the bytes are on the wire. The queue is
                // watched rather than waited for (tcdrain): flow control can
                // hold it for ever, and a stop must still get through.
                r.Draining = true;
                r.Written = static_cast<std::uint32_t>(n);
                ProgressDrain(r, now);
                return;
            }
            if (toggle) {
                SetModemLine(TIOCM_RTS, false);
            }
            if (n > 0) {
                r.Finish(IoResult::Done(static_cast<std::uint32_t>(n)));
                return;
            }
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                r.Finish(IoResult::Failed(ErrorFromErrno(errno)));
                return;
            }
        }
        if (r.WriteDeadline && now >= *r.WriteDeadline) {
            r.Finish(IoResult::Done(0)); // the write time-out ran out
        }
    }

    void ProgressDrain(PosixRecord& r, Clock::time_point now) {
        int queued = 0;
        if (::ioctl(fd_, TIOCOUTQ, &queued) != 0 || queued <= 0) {
            SetModemLine(TIOCM_RTS, false);
            r.Draining = false;
            r.Finish(IoResult::Done(r.Written));
            return;
        }
        // About the time the queue takes to go out: ten bits a byte.
        std::uint32_t baud = 0;
        {
            std::lock_guard lock(mutex_);
            baud = dcb_.BaudRate;
        }
        const auto ms = std::chrono::milliseconds(baud == 0 ? 50 : std::uint64_t(queued) * 10000 / baud);
        r.NextDrainProbe = now + std::clamp<std::chrono::milliseconds>(ms, kDrainProbeMin, kDrainProbeMax);
    }

    // Ends a pending operation as aborted; RTS held up for a write goes down.
    void GiveUp(PosixRecord& r) {
        if (!r.Pending) {
            return;
        }
        IoResult aborted = IoResult::Failed(kErrorOperationAborted);
        if (r.Draining) {
            SetModemLine(TIOCM_RTS, false);
            r.Draining = false;
            aborted.Count = r.Written; // those bytes are the driver's already
        }
        r.Finish(aborted);
    }

    void ProgressEvent(PosixRecord& r, Clock::time_point now) {
        std::uint32_t error = 0;
        std::uint32_t events = 0;
        {
            std::lock_guard lock(mutex_);
            error = ProbeLine();
            events = watch_.TakeEvents(eventMask_);
        }
        if (error != 0) {
            r.Finish(IoResult::Failed(error));
        } else if (events != 0) {
            *r.Mask = events;
            r.Finish(IoResult::Done(0));
        } else {
            r.NextProbe = now + kLineProbe;
        }
    }

    bool LineProbesWork() {
        std::lock_guard lock(mutex_);
        return modemLines_ || counters_;
    }

    // Reads the modem lines and the error counters into the watch; a device
    // without them just gives no reading. The error code of a failed read, or 0.
    // Called with mutex_ held.
    std::uint32_t ProbeLine() {
        LineReading reading;
        if (modemLines_) {
            int lines = 0;
            if (::ioctl(fd_, TIOCMGET, &lines) == 0) {
                reading.Lines = lines;
            } else if (Unsupported(errno)) {
                modemLines_ = false;
            } else {
                return ErrorFromErrno(errno);
            }
        }
#ifdef __linux__
        if (counters_) {
            serial_icounter_struct now{};
            if (::ioctl(fd_, TIOCGICOUNT, &now) == 0) {
                reading.Counts = LineCounts{
                    static_cast<std::uint32_t>(now.frame),   static_cast<std::uint32_t>(now.parity),
                    static_cast<std::uint32_t>(now.overrun), static_cast<std::uint32_t>(now.buf_overrun),
                    static_cast<std::uint32_t>(now.brk),     static_cast<std::uint32_t>(now.dcd),
                    static_cast<std::uint32_t>(now.rng)};
            } else if (Unsupported(errno)) {
                counters_ = false;
            } else {
                return ErrorFromErrno(errno);
            }
        }
#else
        counters_ = false;
#endif
        watch_.Add(reading);
        return 0;
    }

    const int fd_;
    bool restore_ = false;
    termios saved_{};

    std::mutex mutex_;
    Dcb dcb_;
    CommTimeouts timeouts_;
    std::uint32_t eventMask_ = 0;
    LineWatch watch_;
    bool modemLines_ = true;
    bool counters_ = true;
};

} // namespace

std::string DevicePath(const std::string& name) {
    return name.find('/') == std::string::npos ? "/dev/" + name : name;
}

std::uint32_t ErrorFromErrno(int error) {
    switch (error) {
    case 0:
        return kErrorSuccess;
    case EBADF:
        return kErrorInvalidHandle;
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
        return kErrorFileNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
        return kErrorAccessDenied;
    case EBUSY:
    case EWOULDBLOCK:
        return kErrorSharingViolation;
    case ENOMEM:
        return kErrorNotEnoughMemory;
    case EINVAL:
        return kErrorInvalidParameter;
    case EIO:
    case ENXIO:
    case ENODEV:
        return kErrorDeviceNotConnected;
    default:
        return kErrorGenFailure;
    }
}

std::unique_ptr<CommDevice> PosixDeviceLayer::OpenDevice(const std::string& name) {
    // A name with a NUL in it names no file: the path would end at the NUL.
    if (name.find('\0') != std::string::npos) {
        SetLastError(kErrorFileNotFound);
        return nullptr;
    }
    const std::string path = DevicePath(name);
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        SetLastError(ErrorFromErrno(errno));
        return nullptr;
    }
    // Exclusive: flock stops this and other cooperating programs (even root),
    // TIOCEXCL stops other opens of the tty by anyone else.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        SetLastError(ErrorFromErrno(errno)); // EWOULDBLOCK: in use, a sharing violation
        ::close(fd);
        return nullptr;
    }
    ::ioctl(fd, TIOCEXCL);
    return std::make_unique<PosixDevice>(fd);
}

} // namespace lintrel::serial::posix

namespace lintrel::serial {

std::shared_ptr<DeviceLayer> OsDeviceLayer() {
    static const auto layer = std::make_shared<posix::PosixDeviceLayer>();
    return layer;
}

} // namespace lintrel::serial
