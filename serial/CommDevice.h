// SPDX-License-Identifier: GPL-3.0-or-later
// The device layer: one open serial device, driven with overlapped-style
// operations that start, finish at once or stay pending, and a wait that
// drives pending operations to completion. The shape fits both poll()-style
// POSIX and overlapped Win32.
#pragma once

#include "DeviceTypes.h"
#include "Event.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace lintrel::serial {

// Error code of the calling thread's last failed device-layer call.
std::uint32_t LastError();
void SetLastError(std::uint32_t error);

// The state of one overlapped operation (a read, a write or an event wait).
// Each backend has its own; one record carries one operation at a time.
class IoRecord {
public:
    virtual ~IoRecord() = default;
};

enum class IoStatus { Done, Pending, Failed };

struct IoResult {
    IoStatus Status = IoStatus::Failed;
    std::uint32_t Count = 0; // bytes moved, when Done (and by a write that was given up)
    std::uint32_t Error = 0; // error code, when Failed
    // A read: when its first byte was taken from the device, where the device layer knows.
    std::optional<std::chrono::steady_clock::time_point> FirstByte;

    static IoResult Done(std::uint32_t count) { return {IoStatus::Done, count, 0, std::nullopt}; }
    static IoResult Pending() { return {IoStatus::Pending, 0, kErrorIoPending, std::nullopt}; }
    static IoResult Failed(std::uint32_t error) { return {IoStatus::Failed, 0, error, std::nullopt}; }
};

// One entry of a wait list: a plain event, or a record whose operation is pending.
struct Waitable {
    Event* EventObject = nullptr;
    IoRecord* Record = nullptr;
};

// How a device's link stands. Local devices are up from the moment they open;
// ports on other machines connect after that, and may fail to.
struct LinkState {
    bool Up = true;          // bytes can flow
    bool EverUp = true;      // the link came up at some time
    std::string Reason;      // why it is down, once it is
    std::uint32_t Error = 0; // and its code: kErrorInvalidData for a peer that broke its protocol
    std::string Note; // what the user should know of a link that is up (a server that takes no line settings)
    std::string Peer; // what the far end calls itself, where it said
    bool Remote = false; // a link that connects after the port opens: a port on another machine
    bool operator==(const LinkState&) const = default;
};

// A reading of the line: the modem lines, where the device has them, and the link.
struct LineReport {
    bool LinesKnown = false; // the device answered for its modem lines
    std::uint32_t Lines = 0; // kMsCtsOn ...
    LinkState Link;
    bool operator==(const LineReport&) const = default;
};

class CommDevice {
public:
    // Destroying the device closes it and restores the port's own settings.
    virtual ~CommDevice() = default;

    virtual bool IsCommHandle() = 0;
    virtual bool SetupComm(std::uint32_t inQueue, std::uint32_t outQueue) = 0;
    virtual bool PurgeComm(std::uint32_t flags) = 0;
    virtual bool GetCommState(Dcb& dcb) = 0;
    virtual bool SetCommState(const Dcb& dcb) = 0;
    virtual bool GetCommTimeouts(CommTimeouts& timeouts) = 0;
    virtual bool SetCommTimeouts(const CommTimeouts& timeouts) = 0;
    virtual bool SetCommMask(std::uint32_t mask) = 0;
    virtual bool ClearCommError(std::uint32_t& errors) = 0;
    // The modem inputs (kMs* bits); fails with kErrorNotSupported on a device without modem lines.
    virtual bool GetCommModemStatus(std::uint32_t& status) = 0;
    // Raises or lowers DTR or RTS (kSetDtr ...); fails where the device has no such line.
    virtual bool EscapeCommFunction(std::uint32_t function) = 0;

    // nullptr (and LastError) when the OS has no object to spare.
    virtual std::unique_ptr<IoRecord> CreateIoRecord() = 0;

    // Start an operation on a record. The buffer and the mask word must stay
    // valid while the operation is pending.
    virtual IoResult ReadFile(IoRecord& record, std::uint8_t* buffer, std::uint32_t length) = 0;
    virtual IoResult WriteFile(IoRecord& record, const std::uint8_t* data, std::uint32_t length) = 0;
    virtual IoResult WaitCommEvent(IoRecord& record, std::uint32_t& mask) = 0;

    // The result of a record's operation. Without waiting, a pending operation
    // fails with kErrorIoIncomplete; with waiting, a write still pending is cancelled.
    virtual IoResult GetOverlappedResult(IoRecord& record, bool wait) = 0;

    // Asks the system to give up the record's pending operation; it then
    // finishes (aborted, or with what it had done) like any other. A driver
    // may take its time, or ignore the request.
    virtual bool CancelIo(IoRecord& record) = 0;

    // Takes over a record whose operation the system would not give up:
    // the device keeps it, and `memory` (what the operation reads into or
    // writes from), until the system is done with both, never freeing them
    // before. The caller uses neither again.
    virtual void Abandon(std::unique_ptr<IoRecord> record, std::shared_ptr<void> memory);

    // Waits until an entry is signalled: an event that is set, or a record whose
    // operation has finished. Returns the lowest signalled index, kWaitTimeout
    // or kWaitFailed. Only the thread that started a record's operation waits on it.
    virtual int WaitAny(std::span<const Waitable> list, std::optional<std::chrono::milliseconds> timeout) = 0;

    virtual LinkState Link() { return {}; }
    // Whether Link() can ever say something new: a port on another machine
    // connects and is lost; a local port's link stands as it opened.
    virtual bool LinkChanges() { return false; }
    // Whether EscapeCommFunction can hold the line in break (kSetBreak): a raw
    // network link cannot.
    virtual bool HasBreak() { return true; }

    // Bytes the device has taken from writes that have not left on the line
    // yet; false (kErrorNotSupported) where the device cannot tell.
    virtual bool OutputQueued(std::uint32_t& bytes);
    // Drops the bytes taken from writes that have not left yet, where the
    // device can say how many, and returns that count. Where it cannot, it
    // keeps them and returns 0: every byte a write took then does go out.
    virtual std::uint32_t DropOutput() { return 0; }
};

// A thread the engine can create suspended, prioritise and start.
class WorkerThread;

// What the engine needs from the operating system. Tests replace it.
class DeviceLayer {
public:
    virtual ~DeviceLayer() = default;

    // nullptr and LastError when the port cannot be opened (missing, in use, ...).
    virtual std::unique_ptr<CommDevice> OpenDevice(const std::string& name) = 0;

    // nullptr when the OS has no event to spare.
    virtual std::unique_ptr<Event> CreateEvent(bool signalled);

    // Throws std::system_error when no thread can be created.
    virtual std::unique_ptr<WorkerThread> CreateThread(std::function<void()> body);
};

// The system's device layer: port names of the network backend ("rfc2217://HOST:PORT",
// "tcp://HOST:PORT") go there, every other name to the operating system's own devices.
std::shared_ptr<DeviceLayer> NativeDeviceLayer();
// The operating system's own devices alone.
std::shared_ptr<DeviceLayer> OsDeviceLayer();

} // namespace lintrel::serial
