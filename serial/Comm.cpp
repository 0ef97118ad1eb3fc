// SPDX-License-Identifier: GPL-3.0-or-later
#include "Comm.h"

#include "Workers.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace lintrel::serial {

namespace {
constexpr std::uint32_t kQueueSize = 4096;

// Openings being let go in the background. Each of their threads holds a
// reference, so this outlives them even at the end of the program.
struct BackgroundCloses {
    std::mutex Mutex;
    std::condition_variable Ended;
    int Running = 0;
};
std::shared_ptr<BackgroundCloses> TheBackgroundCloses() {
    static const auto closes = std::make_shared<BackgroundCloses>();
    return closes;
}

std::string AbandonedText(unsigned abandoned) {
    std::string what;
    const auto add = [&what](const char* name) { what += what.empty() ? name : std::string(" and ") + name; };
    if (abandoned & OpeningState::Read) {
        add("a read");
    }
    if (abandoned & OpeningState::Write) {
        add("a write");
    }
    if (abandoned & OpeningState::EventWait) {
        add("a wait for line events");
    }
    return what;
}
} // namespace

bool WaitForBackgroundCloses(std::chrono::milliseconds timeout) {
    const auto closes = TheBackgroundCloses();
    std::unique_lock lock(closes->Mutex);
    return closes->Ended.wait_for(lock, timeout, [&] { return closes->Running == 0; });
}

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
    case WM_COMM_RXDATA: {
        // A modal loop inside the handler may deliver later chunks: this one's
        // time comes back for the rest of its handler, however that ends.
        struct Restore {
            std::chrono::system_clock::time_point& at;
            std::chrono::system_clock::time_point before;
            ~Restore() { at = before; }
        } restore{FReceivedAt, std::exchange(FReceivedAt, message.ReadAt)};
        DoReceiveData(message.Buffer.get(), message.WParam);
        break; // the buffer goes with the notification
    }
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
    case WM_COMM_LINE:
        if (IsOpen() && message.Opening == Opening && OnLineChange) {
            OnLineChange(this);
        }
        break;
    case WM_COMM_TXDISCARDED:
        if (IsOpen() && message.Opening == Opening && OnOutputDiscarded) {
            OnOutputDiscarded(this, message.WParam);
        }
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

std::chrono::system_clock::time_point TComm::ReceivedAt() const {
    return FReceivedAt;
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

bool TComm::ApplyLineSettings() {
    if (!CommHandle) {
        return true;
    }
    Dcb current;
    // A device that cannot report its settings is not given a half-made record.
    return CommHandle->GetCommState(current) && CommHandle->SetCommState(BuildDcb(current));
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
    timeouts.ReadLatencyLimit = FReadLatencyLimit;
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
    FCloseNote.clear();
    CommHandle->PurgeComm(kPurgeAll);
    ApplyTimeouts();
    // A record the driver refuses would leave the port at its previous
    // speed and framing, which nothing on screen would show.
    if (!ApplyLineSettings()) {
        const std::uint32_t error = LastError();
        CommHandle.reset();
        SetLastError(error);
        throw ECommsError("Cannot set line settings");
    }

    CloseEvent = Layer->CreateEvent(false);
    if (!CloseEvent) {
        CommHandle.reset();
        throw ECommsError("Unable to create event");
    }
    State = std::make_unique<OpeningState>();
    if (FLinePollInterval > 0) {
        // Where the link starts (a network port: connecting); the lines follow from the reader.
        LineReport start;
        start.Link = CommHandle->Link();
        State->PublishStart(start);
    }

    const auto hand = [this](TCommWorker& worker) {
        worker.CommHandle = CommHandle.get();
        worker.CloseEvent = CloseEvent.get();
        worker.NotifyWindow = NotifyWindow;
        worker.Opening = Opening;
        worker.State = State.get();
        worker.LinePoll = std::chrono::milliseconds(FLinePollInterval);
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
        StopReader(std::chrono::steady_clock::now() + kCloseLimit);
        Writer.reset();
        CloseHandles();
        throw ECommsError("Unable to create write thread");
    }
    hand(*Writer);
    Writer->SetPriority(ThreadPriority::AboveNormal);

    Reader->Start();
    Writer->Start();
    if (FLinePollInterval > 0) {
        // A window that opens a port shows its lines at once; a wedged
        // adapter holds the open up this long at most, its lines come later.
        State->WaitForReading(std::chrono::steady_clock::now() + kFirstReadingLimit);
    }
}

bool TComm::OutputIdle() const {
    return !Writer || Writer->Idle();
}

void TComm::Close() {
    if (!CommHandle) {
        return;
    }
    // One limit for both workers: they see the stop at the same moment and
    // end together, each settling its own operations.
    const auto deadline = std::chrono::steady_clock::now() + kCloseLimit;
    StopReader(deadline);
    StopWriter(deadline);
    const bool stuck = Reader || Writer;
    const unsigned abandoned = State ? State->Abandoned() : 0;
    if (stuck || abandoned != 0) {
        FCloseNote = stuck ? "the driver did not return from a call within " +
                                 std::to_string(kCloseLimit.count() / 1000) + " s"
                           : "the driver did not give up " + AbandonedText(abandoned) + " when asked";
        FCloseNote += "; the port is released once it does";
        LetGoInBackground();
        return;
    }
    CloseHandles();
}

void TComm::CloseHandles() {
    State.reset();
    CloseEvent.reset();
    CommHandle.reset();
}

// The workers purge their own side as they end, again and again while an
// operation is pending; a purge from here could only wedge the caller in a
// driver that is wedged already.
bool TComm::StopWorker(TThread& worker, std::chrono::steady_clock::time_point deadline) {
    CloseEvent->Set(); // both workers wait on it
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (worker.WaitFor(std::max(left, std::chrono::milliseconds(0)))) {
        return true;
    }
    worker.Terminate(); // if it never ran, it never will
    return false;
}

void TComm::StopReader(std::chrono::steady_clock::time_point deadline) {
    if (Reader && StopWorker(*Reader, deadline)) {
        Reader.reset();
    }
}

void TComm::StopWriter(std::chrono::steady_clock::time_point deadline) {
    if (Writer && StopWorker(*Writer, deadline)) {
        Writer.reset();
    }
}

void TComm::LetGoInBackground() {
    struct Remains {
        std::unique_ptr<TReadThread> Reader;
        std::unique_ptr<TWriteThread> Writer;
        std::unique_ptr<CommDevice> Device;
        std::unique_ptr<Event> CloseEvent;
        std::unique_ptr<OpeningState> State;
    };
    auto remains =
        std::make_shared<Remains>(Remains{std::move(Reader), std::move(Writer), std::move(CommHandle),
                                          std::move(CloseEvent), std::move(State)});
    const auto closes = TheBackgroundCloses();
    {
        std::lock_guard lock(closes->Mutex);
        ++closes->Running;
    }
    try {
        std::thread([remains, closes]() mutable {
            // In this order: the workers end before the device they use goes.
            remains->Reader.reset();
            remains->Writer.reset();
            remains.reset();
            std::lock_guard lock(closes->Mutex);
            --closes->Running;
            closes->Ended.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the remains are kept for the rest of the run
        // rather than waited for here or freed under the driver.
        {
            std::lock_guard lock(closes->Mutex);
            --closes->Running;
        }
        static_cast<void>(std::make_unique<std::shared_ptr<Remains>>(std::move(remains)).release());
    }
}

bool TComm::GetModemStatus(std::uint32_t& status) {
    return CommHandle && CommHandle->GetCommModemStatus(status);
}

LinkState TComm::LinkAtOpen() const {
    if (FLinePollInterval > 0 && State) {
        return State->Start().Link;
    }
    return Link();
}

std::optional<LineReport> TComm::LineReading() const {
    return State ? State->Last() : std::nullopt;
}

LinkState TComm::Link() const {
    if (FLinePollInterval > 0 && State) {
        if (const auto reading = State->Last()) {
            return reading->Link;
        }
    }
    if (CommHandle) {
        return CommHandle->Link();
    }
    LinkState closed;
    closed.Up = closed.EverUp = false;
    return closed;
}

bool TComm::SetDtr(bool raised) {
    return CommHandle && CommHandle->EscapeCommFunction(raised ? kSetDtr : kClrDtr);
}

bool TComm::SetRts(bool raised) {
    return CommHandle && CommHandle->EscapeCommFunction(raised ? kSetRts : kClrRts);
}

bool TComm::SendBreak(std::uint32_t ms) {
    if (!Writer || State->HangupTripped()) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    if (!CommHandle->HasBreak()) {
        SetLastError(kErrorNotSupported);
        return false;
    }
    return Writer->PostBreak(ms);
}

bool TComm::DrainOutput() {
    if (!Writer || State->HangupTripped()) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    return Writer->PostDrain();
}

bool TComm::DiscardOutput() {
    // The writer stops its own write and empties the device: from here the
    // write could go on after the purge.
    return Writer && Writer->DropQueued();
}

bool TComm::SendData(const std::uint8_t* Buffer, std::uint16_t Count) {
    // Once a worker has asked for a hang-up, bytes would only be dropped.
    if (!Writer || Count == 0 || State->HangupTripped()) {
        return false;
    }
    ByteBlock block = CopyBlock(Buffer, Count);
    if (!block) {
        return false;
    }
    return Writer->PostBlock(std::move(block), Count);
}

} // namespace lintrel::serial
