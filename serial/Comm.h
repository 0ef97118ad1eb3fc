// SPDX-License-Identifier: GPL-3.0-or-later
// TComm: a serial port with a reader and a writer thread whose results reach
// the owner as events, always in the owner's main thread.
#pragma once

#include "CommDevice.h"
#include "Notify.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace lintrel::serial {

class TThread;
class TReadThread;
class TWriteThread;
class OpeningState;

enum class TByteSize { _5, _6, _7, _8 };
enum class TParity { None, Odd, Even, Mark, Space };
enum class TStopBits { _1, _1_5, _2 };
enum class TDtrControl { DtrEnable, DtrDisable, DtrHandshake };
enum class TRtsControl { RtsEnable, RtsDisable, RtsHandshake, RtsTransmissionAvailable };

class ECommsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TComm;
using TReceiveDataEvent =
    std::function<void(TComm* Sender, const std::uint8_t* Buffer, std::uint16_t BufferLength)>;
using TReceiveErrorEvent = std::function<void(TComm* Sender, std::uint32_t EventMask)>;
using TModemStateChangeEvent = std::function<void(TComm* Sender, std::uint32_t ModemEvent)>;
using TNotifyEvent = std::function<void(TComm* Sender)>;
using TSendDataEmptyEvent = std::function<void(TComm* Sender)>;
using TOutputDiscardedEvent = std::function<void(TComm* Sender, std::uint32_t Unsent)>;

class TComm {
public:
    // Notifications are dispatched by `loop` in the thread that runs it.
    explicit TComm(MainLoop& loop, std::shared_ptr<DeviceLayer> layer = NativeDeviceLayer());
    // Closes the port first if it is open.
    ~TComm();
    TComm(const TComm&) = delete;
    TComm& operator=(const TComm&) = delete;

    void Open();
    // Returns within kCloseLimit whatever the driver does: a worker that has
    // not ended by then, and a device that still holds an operation, are let
    // go on a thread of their own (CloseNote says so).
    void Close();
    static constexpr std::chrono::milliseconds kCloseLimit{3000};
    // What the last Close had to leave to the driver, for a person; empty when nothing.
    const std::string& CloseNote() const { return FCloseNote; }
    bool SendData(const std::uint8_t* Buffer, std::uint16_t Count);
    // Holds the transmit line in break for `ms` milliseconds, once the bytes
    // sent before have left the line. False when the port is closed or the
    // device has no break (LastError: kErrorNotSupported).
    bool SendBreak(std::uint32_t ms);
    // Drops what was sent but has not reached the device yet (a write under
    // way stops where it is), and what the device still holds to transmit
    // where it can say how much. OnOutputDiscarded then tells how many of the
    // bytes sent will not go out; what is sent afterwards goes after that.
    // False when the port is closed.
    bool DiscardOutput();
    bool IsOpen() const { return CommHandle != nullptr; }
    // Everything handed to SendData and SendBreak has been written to the
    // device (or dropped by a discard or a close): nothing waits to go. The
    // writer's empty-queue notice also comes once when it starts, so that
    // notice alone cannot tell a caller its bytes went.
    bool OutputIdle() const;
    // Once the writer reaches it, waits for the device to send what it holds
    // (bounded where flow control stops it): OutputIdle then also means the
    // bytes have left the port, so a close will not cut them off. False when
    // the port is closed.
    bool DrainOutput();

    // The line's state, read and set directly on the open port. False when
    // the port is closed or the device has no such lines (LastError says why).
    bool GetModemStatus(std::uint32_t& status);
    bool SetDtr(bool raised);
    bool SetRts(bool raised);
    // How the open port's link stands: a port on another machine connects
    // after it opens, and says why when it could not or was lost. With a line
    // poll, what the reader last read: the caller never waits on the device.
    LinkState Link() const;

    // With a poll interval the reader reads the modem lines and the link that
    // often and raises OnLineChange when they changed; LineReading() is the
    // last reading (none before the first, or on a closed port). Open waits
    // for the reader's first reading, kFirstReadingLimit at most, and
    // LinkAtOpen() is the link as it stood when the port opened.
    static constexpr std::chrono::milliseconds kFirstReadingLimit{200};
    std::uint32_t LinePollInterval() const { return FLinePollInterval; }
    void SetLinePollInterval(std::uint32_t ms) { FLinePollInterval = ms; }
    std::optional<LineReport> LineReading() const;
    LinkState LinkAtOpen() const;

    // Line settings.
    const std::string& CommName() const { return FCommName; }
    void SetCommName(std::string value) { FCommName = std::move(value); }
    std::uint32_t BaudRate() const { return FBaudRate; }
    void SetBaudRate(std::uint32_t value) { SetLine(FBaudRate, value); }
    bool ParityCheck() const { return FParityCheck; }
    void SetParityCheck(bool value) { SetLine(FParityCheck, value); }
    bool Outx_CtsFlow() const { return FOutx_CtsFlow; }
    void SetOutx_CtsFlow(bool value) { SetLine(FOutx_CtsFlow, value); }
    bool Outx_DsrFlow() const { return FOutx_DsrFlow; }
    void SetOutx_DsrFlow(bool value) { SetLine(FOutx_DsrFlow, value); }
    TDtrControl DtrControl() const { return FDtrControl; }
    void SetDtrControl(TDtrControl value) { SetLine(FDtrControl, value); }
    bool DsrSensitivity() const { return FDsrSensitivity; }
    void SetDsrSensitivity(bool value) { SetLine(FDsrSensitivity, value); }
    bool TxContinueOnXoff() const { return FTxContinueOnXoff; }
    void SetTxContinueOnXoff(bool value) { SetLine(FTxContinueOnXoff, value); }
    bool Outx_XonXoffFlow() const { return FOutx_XonXoffFlow; }
    void SetOutx_XonXoffFlow(bool value) { SetLine(FOutx_XonXoffFlow, value); }
    bool Inx_XonXoffFlow() const { return FInx_XonXoffFlow; }
    void SetInx_XonXoffFlow(bool value) { SetLine(FInx_XonXoffFlow, value); }
    bool ReplaceWhenParityError() const { return FReplaceWhenParityError; }
    void SetReplaceWhenParityError(bool value) { SetLine(FReplaceWhenParityError, value); }
    bool IgnoreNullChar() const { return FIgnoreNullChar; }
    void SetIgnoreNullChar(bool value) { SetLine(FIgnoreNullChar, value); }
    TRtsControl RtsControl() const { return FRtsControl; }
    void SetRtsControl(TRtsControl value) { SetLine(FRtsControl, value); }
    std::uint16_t XonLimit() const { return FXonLimit; }
    void SetXonLimit(std::uint16_t value) { SetLine(FXonLimit, value); }
    std::uint16_t XoffLimit() const { return FXoffLimit; }
    void SetXoffLimit(std::uint16_t value) { SetLine(FXoffLimit, value); }
    TByteSize ByteSize() const { return FByteSize; }
    void SetByteSize(TByteSize value) { SetLine(FByteSize, value); }
    // Stored only: it reaches the device with the next transfer of the line group.
    TParity Parity() const { return FParity; }
    void SetParity(TParity value) { FParity = value; }
    TStopBits StopBits() const { return FStopBits; }
    void SetStopBits(TStopBits value) { SetLine(FStopBits, value); }
    char XonChar() const { return FXonChar; }
    void SetXonChar(char value) { SetLine(FXonChar, value); }
    char XoffChar() const { return FXoffChar; }
    void SetXoffChar(char value) { SetLine(FXoffChar, value); }
    char ReplacedChar() const { return FReplacedChar; }
    void SetReplacedChar(char value) { SetLine(FReplacedChar, value); }

    // Time-outs, in milliseconds.
    std::uint32_t ReadIntervalTimeout() const { return FReadIntervalTimeout; }
    void SetReadIntervalTimeout(std::uint32_t value) { SetTimeout(FReadIntervalTimeout, value); }
    std::uint32_t ReadTotalTimeoutMultiplier() const { return FReadTotalTimeoutMultiplier; }
    void SetReadTotalTimeoutMultiplier(std::uint32_t value) {
        SetTimeout(FReadTotalTimeoutMultiplier, value);
    }
    std::uint32_t ReadTotalTimeoutConstant() const { return FReadTotalTimeoutConstant; }
    void SetReadTotalTimeoutConstant(std::uint32_t value) { SetTimeout(FReadTotalTimeoutConstant, value); }
    std::uint32_t WriteTotalTimeoutMultiplier() const { return FWriteTotalTimeoutMultiplier; }
    void SetWriteTotalTimeoutMultiplier(std::uint32_t value) {
        SetTimeout(FWriteTotalTimeoutMultiplier, value);
    }
    std::uint32_t WriteTotalTimeoutConstant() const { return FWriteTotalTimeoutConstant; }
    void SetWriteTotalTimeoutConstant(std::uint32_t value) { SetTimeout(FWriteTotalTimeoutConstant, value); }
    // A read with bytes in hand finishes this long after its first byte at
    // the latest (0: no limit), so a stream that never falls quiet still shows.
    std::uint32_t ReadLatencyLimit() const { return FReadLatencyLimit; }
    void SetReadLatencyLimit(std::uint32_t value) { SetTimeout(FReadLatencyLimit, value); }

    // Transfer a whole group to the open device. False when the device
    // refused the line record (LastError says why); timeouts cannot be refused.
    bool ApplyLineSettings();
    void ApplyTimeouts();

    // The line group as a device control block, on top of what the device reported.
    Dcb BuildDcb(const Dcb& current) const;

    // While OnReceiveData runs: when the reader took the chunk's first byte from the device.
    std::chrono::system_clock::time_point ReceivedAt() const;

    // Events; each is called only when assigned, always in the main thread.
    TReceiveDataEvent OnReceiveData;
    TReceiveErrorEvent OnReceiveError;
    TModemStateChangeEvent OnModemStateChange;
    TNotifyEvent OnRequestHangup;
    TNotifyEvent OnLineChange;
    TSendDataEmptyEvent OnSendDataEmpty;
    TOutputDiscardedEvent OnOutputDiscarded;

    // The notification window's procedure.
    void NotifyWndProc(Notification& message);

    // Tests: the window the workers post to.
    serial::NotifyWindow& NotifyWindowForTests() { return *NotifyWindow; }

protected:
    void DoReceiveData(const std::uint8_t* buffer, std::uint32_t count);
    void DoReceiveError(std::uint32_t flags);
    void DoModemStateChange(std::uint32_t bits);
    void DoRequestHangup();
    void DoSendDataEmpty();

private:
    template <class T> void SetLine(T& field, T value) {
        if (field == value) {
            return;
        }
        const T before = field;
        field = value;
        if (IsOpen() && !ApplyLineSettings()) {
            field = before; // the port still runs with the old one
            throw ECommsError("Cannot set line settings");
        }
    }
    void SetTimeout(std::uint32_t& field, std::uint32_t value) {
        if (field == value) {
            return;
        }
        field = value;
        if (IsOpen()) {
            ApplyTimeouts();
        }
    }
    // Whether the worker ended by the deadline.
    bool StopWorker(TThread& worker, std::chrono::steady_clock::time_point deadline);
    void StopReader(std::chrono::steady_clock::time_point deadline);
    void StopWriter(std::chrono::steady_clock::time_point deadline);
    void CloseHandles();
    // Hands what is left of an opening to a thread that ends it in its own time.
    void LetGoInBackground();

    std::shared_ptr<DeviceLayer> Layer;
    std::shared_ptr<serial::NotifyWindow> NotifyWindow;

    // Run-time fields.
    std::unique_ptr<TReadThread> Reader;
    std::unique_ptr<TWriteThread> Writer;
    std::unique_ptr<CommDevice> CommHandle;
    std::unique_ptr<Event> CloseEvent;
    std::unique_ptr<OpeningState> State; // this opening's
    std::uint32_t Opening = 0;           // counts openings
    std::string FCloseNote;
    std::chrono::system_clock::time_point FReceivedAt{}; // of the chunk being delivered

    std::string FCommName = "COM2";
    std::uint32_t FBaudRate = 9600;
    bool FParityCheck = false;
    bool FOutx_CtsFlow = false;
    bool FOutx_DsrFlow = false;
    TDtrControl FDtrControl = TDtrControl::DtrEnable;
    bool FDsrSensitivity = false;
    bool FTxContinueOnXoff = true;
    bool FOutx_XonXoffFlow = true;
    bool FInx_XonXoffFlow = true;
    bool FReplaceWhenParityError = false;
    bool FIgnoreNullChar = false;
    TRtsControl FRtsControl = TRtsControl::RtsEnable;
    std::uint16_t FXonLimit = 500;
    std::uint16_t FXoffLimit = 500;
    TByteSize FByteSize = TByteSize::_8;
    TParity FParity = TParity::None;
    TStopBits FStopBits = TStopBits::_1;
    char FXonChar = 17;
    char FXoffChar = 19;
    char FReplacedChar = 0;
    std::uint32_t FReadIntervalTimeout = 100;
    std::uint32_t FReadTotalTimeoutMultiplier = 0;
    std::uint32_t FReadTotalTimeoutConstant = 0;
    std::uint32_t FWriteTotalTimeoutMultiplier = 0;
    std::uint32_t FWriteTotalTimeoutConstant = 0;
    std::uint32_t FReadLatencyLimit = 0;
    std::uint32_t FLinePollInterval = 0;
};

// Waits until every opening let go in the background has ended; false when
// some are still held by their driver after the time-out.
bool WaitForBackgroundCloses(std::chrono::milliseconds timeout);

} // namespace lintrel::serial
