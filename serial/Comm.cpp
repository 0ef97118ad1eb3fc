#include "Comm.h"

#include "Workers.h"

#include <chrono>
#include <cstring>

namespace lintrel::serial {

namespace {
constexpr std::uint32_t kQueueSize = 4096;
constexpr std::chrono::milliseconds kStopWait(10000);
} // namespace

TComm::TComm(MainLoop& loop, std::shared_ptr<DeviceLayer> layer) : Layer(std::move(layer)) {
    NotifyWindow =
        serial::NotifyWindow::Create(loop, [this](Notification& message) { NotifyWndProc(message); });
}

TComm::~TComm() {
    Close();
    NotifyWindow->Destroy();
}

void TComm::NotifyWndProc(Notification& message) {
    switch (message.Message) {
    case WM_COMM_RXDATA:
        DoReceiveData(message.Buffer.get(), message.WParam);
        break; // the buffer goes with the notification
    case WM_COMM_RXERROR:
        DoReceiveError(message.LParam);
        break;
    case WM_COMM_HANGUP:
        // A request left over from an earlier opening says nothing about the
        // port that is open now.
        if (!IsOpen() || message.Opening == Opening) {
            DoRequestHangup();
        }
        break;
    case WM_COMM_MODEM:
        DoModemStateChange(message.LParam);
        break;
    case WM_COMM_TXEMPTY:
        DoSendDataEmpty();
        break;
    default:
        break;
    }
}

void TComm::DoReceiveData(const std::uint8_t* buffer, std::uint32_t count) {
    if (OnReceiveData) {
        OnReceiveData(this, buffer, static_cast<std::uint16_t>(count & 0xFFFFu));
    }
}

void TComm::DoReceiveError(std::uint32_t flags) {
    if (OnReceiveError) {
        OnReceiveError(this, flags);
    }
}

void TComm::DoModemStateChange(std::uint32_t bits) {
    if (OnModemStateChange) {
        OnModemStateChange(this, bits);
    }
}

void TComm::DoRequestHangup() {
    if (OnRequestHangup) {
        OnRequestHangup(this);
    }
}

void TComm::DoSendDataEmpty() {
    if (OnSendDataEmpty) {
        OnSendDataEmpty(this);
    }
}

Dcb TComm::BuildDcb(const Dcb& current) const {
    Dcb dcb = current;
    dcb.BaudRate = FBaudRate;
    std::uint32_t flags = Dcb::fBinary;
    const auto set = [&flags](bool on, std::uint32_t bit) {
        if (on) {
            flags |= bit;
        }
    };
    set(FParityCheck, Dcb::fParity);
    set(FOutx_CtsFlow, Dcb::fOutxCtsFlow);
    set(FOutx_DsrFlow, Dcb::fOutxDsrFlow);
    set(FDsrSensitivity, Dcb::fDsrSensitivity);
    set(FTxContinueOnXoff, Dcb::fTXContinueOnXoff);
    set(FOutx_XonXoffFlow, Dcb::fOutX);
    set(FInx_XonXoffFlow, Dcb::fInX);
    set(FReplaceWhenParityError, Dcb::fErrorChar);
    set(FIgnoreNullChar, Dcb::fNull);

    std::uint32_t dtr = Dcb::kDtrControlDisable;
    switch (FDtrControl) {
    case TDtrControl::DtrEnable:
        dtr = Dcb::kDtrControlEnable;
        break;
    case TDtrControl::DtrHandshake:
        dtr = Dcb::kDtrControlHandshake;
        break;
    case TDtrControl::DtrDisable:
        break;
    }
    std::uint32_t rts = Dcb::kRtsControlDisable;
    switch (FRtsControl) {
    case TRtsControl::RtsEnable:
        rts = Dcb::kRtsControlEnable;
        break;
    case TRtsControl::RtsHandshake:
        rts = Dcb::kRtsControlHandshake;
        break;
    case TRtsControl::RtsTransmissionAvailable:
        rts = Dcb::kRtsControlToggle;
        break;
    case TRtsControl::RtsDisable:
        break;
    }
    dcb.Flags = flags | (dtr << Dcb::fDtrControlShift) | (rts << Dcb::fRtsControlShift);

    dcb.XonLim = FXonLimit;
    dcb.XoffLim = FXoffLimit;
    dcb.ByteSize = static_cast<std::uint8_t>(static_cast<int>(FByteSize) + 5);
    dcb.Parity = static_cast<std::uint8_t>(FParity);
    dcb.StopBits = static_cast<std::uint8_t>(FStopBits);
    dcb.XonChar = FXonChar;
    dcb.XoffChar = FXoffChar;
    dcb.ErrorChar = FReplacedChar;
    return dcb;
}

void TComm::ApplyLineSettings() {
    if (!CommHandle) {
        return;
    }
    Dcb current;
    // A device that cannot report its settings is not given a half-made record.
    if (!CommHandle->GetCommState(current)) {
        return;
    }
    CommHandle->SetCommState(BuildDcb(current));
}

void TComm::ApplyTimeouts() {
    if (!CommHandle) {
        return;
    }
    CommTimeouts timeouts;
    if (!CommHandle->GetCommTimeouts(timeouts)) {
        return;
    }
    timeouts.ReadIntervalTimeout = FReadIntervalTimeout;
    timeouts.ReadTotalTimeoutMultiplier = FReadTotalTimeoutMultiplier;
    timeouts.ReadTotalTimeoutConstant = FReadTotalTimeoutConstant;
    timeouts.WriteTotalTimeoutMultiplier = FWriteTotalTimeoutMultiplier;
    timeouts.WriteTotalTimeoutConstant = FWriteTotalTimeoutConstant;
    CommHandle->SetCommTimeouts(timeouts);
}

void TComm::Open() {
    if (CommHandle) {
        throw ECommsError("This serial port already opened");
    }
    std::unique_ptr<CommDevice> device = Layer->OpenDevice(FCommName);
    if (!device) {
        throw ECommsError("Error opening serial port");
    }
    if (!device->IsCommHandle()) {
        throw ECommsError("File handle is not a comm handle ");
    }
    if (!device->SetupComm(kQueueSize, kQueueSize)) {
        throw ECommsError("Cannot setup comm buffer");
    }
    CommHandle = std::move(device);
    ++Opening;
    CommHandle->PurgeComm(kPurgeAll);
    ApplyTimeouts();
    ApplyLineSettings();

    CloseEvent = Layer->CreateEvent(false);
    if (!CloseEvent) {
        CommHandle.reset();
        throw ECommsError("Unable to create event");
    }
    Hangup = std::make_unique<HangupLatch>();

    const auto hand = [this](TCommWorker& worker) {
        worker.CommHandle = CommHandle.get();
        worker.CloseEvent = CloseEvent.get();
        worker.NotifyWindow = NotifyWindow;
        worker.Opening = Opening;
        worker.Hangup = Hangup.get();
    };
    try {
        Reader = std::make_unique<TReadThread>();
        Reader->CreateSuspended(*Layer);
    } catch (const std::exception&) {
        Reader.reset();
        CloseHandles();
        throw ECommsError("Unable to create read thread");
    }
    hand(*Reader);
    Reader->SetPriority(ThreadPriority::Highest);

    try {
        Writer = std::make_unique<TWriteThread>();
        Writer->CreateSuspended(*Layer);
    } catch (const std::exception&) {
        StopReader();
        Writer.reset();
        CloseHandles();
        throw ECommsError("Unable to create write thread");
    }
    hand(*Writer);
    Writer->SetPriority(ThreadPriority::AboveNormal);

    Reader->Start();
    Writer->Start();
}

void TComm::Close() {
    if (!CommHandle) {
        return;
    }
    StopReader();
    StopWriter();
    CloseHandles();
}

void TComm::CloseHandles() {
    Hangup.reset();
    CloseEvent.reset();
    CommHandle.reset();
}

void TComm::StopReader() {
    if (!Reader) {
        return;
    }
    CloseEvent->Set();
    CommHandle->PurgeComm(kPurgeRxAbort | kPurgeRxClear);
    if (!Reader->WaitFor(kStopWait)) {
        Reader->Terminate();
    }
    Reader.reset(); // waits for the thread without a limit
}

void TComm::StopWriter() {
    if (!Writer) {
        return;
    }
    CloseEvent->Set();
    CommHandle->PurgeComm(kPurgeTxAbort | kPurgeTxClear);
    if (!Writer->WaitFor(kStopWait)) {
        Writer->Terminate();
    }
    Writer.reset();
}

bool TComm::GetModemStatus(std::uint32_t& status) {
    return CommHandle && CommHandle->GetCommModemStatus(status);
}

LinkState TComm::Link() const {
    return CommHandle ? CommHandle->Link() : LinkState{false, false, ""};
}

bool TComm::SetDtr(bool raised) {
    return CommHandle && CommHandle->EscapeCommFunction(raised ? kSetDtr : kClrDtr);
}

bool TComm::SetRts(bool raised) {
    return CommHandle && CommHandle->EscapeCommFunction(raised ? kSetRts : kClrRts);
}

bool TComm::SendData(const std::uint8_t* Buffer, std::uint16_t Count) {
    // Once a worker has asked for a hang-up, bytes would only be dropped.
    if (!Writer || Count == 0 || Hangup->Tripped()) {
        return false;
    }
    ByteBlock block = AllocateBlock(Count);
    if (!block) {
        return false;
    }
    std::memcpy(block.get(), Buffer, Count);
    return Writer->PostBlock(std::move(block), Count);
}

} // namespace lintrel::serial
