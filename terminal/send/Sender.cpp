// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminal/send/Sender.h"

#include "serial/DeviceTypes.h"

#include <utility>

namespace lintrel::terminal {

namespace {
// Puts bytes, breaks and files on the session's port, with at most one file transfer at a time.
// While `transfer_` is set, Send and Break refuse, and the transfer writes through Put, which does
// not make that check. What happens on the port comes in through Received, Drained, Discarded,
// Tick and Stopped and is passed on to the transfer. Finished moves an ended transfer to `ended_`,
// and a later Drained or Tick frees it.
constexpr std::size_t kMaxBlock = 65535; // what one SendData takes
}

Sender::Sender(Session& session, std::function<void(std::uint32_t ms)> wakeAfter)
    : session_(session), wakeAfter_(std::move(wakeAfter)) {}

Sender::~Sender() {
    // The callbacks capture this object, so they are cut before the members go.
    if (transfer_) {
        transfer_->OnFinished = nullptr;
        transfer_->OnProgress = nullptr;
    }
}

bool Sender::Send(std::string_view bytes) {
    return !transfer_ && Put(bytes);
}

bool Sender::Put(std::string_view bytes) {
    serial::TComm& comm = session_.Comm();
    if (!comm.IsOpen()) {
        return false;
    }
    for (std::size_t offset = 0; offset < bytes.size(); offset += kMaxBlock) {
        const std::size_t count = std::min(kMaxBlock, bytes.size() - offset);
        if (!comm.SendData(reinterpret_cast<const std::uint8_t*>(bytes.data() + offset),
                           static_cast<std::uint16_t>(count))) {
            return false;
        }
        sent_ += count;
    }
    return true;
}

std::string Sender::Break(std::uint32_t ms) {
    serial::TComm& comm = session_.Comm();
    if (!comm.IsOpen()) {
        return "Open the port to send a break";
    }
    if (transfer_) {
        return "No break while a file is going out (Cancel stops it)";
    }
    if (!comm.SendBreak(ms)) {
        return serial::LastError() == serial::kErrorNotSupported
                   ? "This port cannot send a break (a raw TCP link carries bytes only)"
                   : "The port did not take the break";
    }
    return "";
}

std::string Sender::SendFile(const std::filesystem::path& path, Way way, Pacing pacing, XmodemTimes times) {
    if (transfer_) {
        return "A file is being sent already";
    }
    if (!session_.Comm().IsOpen()) {
        return "Open the port to send a file";
    }
    std::string error;
    // Opened before any member changes, so a file that cannot be read leaves the sender idle.
    auto source = OpenFileSource(path, error);
    if (!source) {
        const std::u8string name = path.filename().u8string();
        return "Cannot read " + std::string(name.begin(), name.end()) + ": " + error;
    }
    TransferPort port;
    port.Send = [this](std::string_view bytes) { return Put(bytes); };
    port.WakeAfter = wakeAfter_;
    port.Discard = [this] { return session_.Comm().DiscardOutput(); };
    if (way == Way::Plain) {
        transfer_ = MakePlainSend(std::move(source), std::move(port), pacing,
                                  BlockForLine(session_.Comm().BaudRate()));
    } else {
        // Indexed by `way` less one, so Way has to keep Plain at 0 and the others in this order.
        static constexpr XmodemKind kKinds[] = {XmodemKind::Xmodem, XmodemKind::Xmodem1K, XmodemKind::Ymodem};
        transfer_ =
            MakeXmodemSend(std::move(source), std::move(port), kKinds[static_cast<int>(way) - 1], times);
    }
    // Looks at the sender's own OnProgress on each call, so it may be set or replaced during a
    // transfer.
    transfer_->OnProgress = [this] {
        if (OnProgress) {
            OnProgress();
        }
    };
    transfer_->OnFinished = [this](const TransferEnd& end) { Finished(end); };
    if (transfer_->Listens()) {
        // Each answer is one byte the sender waits for: hand it over at once
        // rather than after the line has been quiet for the log's interval.
        quietInterval_ = session_.Comm().ReadIntervalTimeout();
        session_.Comm().SetReadIntervalTimeout(1);
    }
    // The callbacks and the read interval are in place by now, since a transfer that ends inside
    // Start calls Finished and leaves `transfer_` empty. That is why it is tested again below.
    transfer_->Start();
    // A receiver may have asked before the file was chosen; a recent request is replayed so that
    // the transfer need not wait for the next. It is cleared even when not used, so it cannot
    // start a later transfer.
    const auto request = std::exchange(lastRequest_, std::nullopt);
    if (transfer_ && transfer_->Listens() && request &&
        std::chrono::steady_clock::now() - request->At <= kRecentRequest) {
        transfer_->Received(std::string(1, request->Byte));
    }
    return "";
}

void Sender::Finished(const TransferEnd& end) {
    // Called from inside the transfer: it goes once its call has returned.
    ended_ = std::move(transfer_);
    // Set only for a transfer that listens. Restored before OnFinished, whose handler may start
    // another file, as `transfer_` is already empty.
    if (quietInterval_) {
        session_.Comm().SetReadIntervalTimeout(*quietInterval_);
        quietInterval_.reset();
    }
    if (OnFinished) {
        OnFinished(end);
    }
}

void Sender::Cancel() {
    if (transfer_) {
        transfer_->Cancel();
    }
}

std::size_t Sender::Received(std::string_view bytes) {
    if (!transfer_ || !transfer_->Listens()) {
        // A receiver's request comes alone (and again while it waits): a
        // chunk of nothing else. A line of text that ends in C is none.
        if (!bytes.empty()) {
            const char first = bytes.front();
            const bool request =
                (first == 'C' || first == '\x15') && bytes.find_first_not_of(first) == std::string_view::npos;
            lastRequest_.reset();
            if (request) {
                lastRequest_ = Request{first, std::chrono::steady_clock::now()};
            }
        }
        return 0;
    }
    return transfer_->Received(bytes);
}

void Sender::Drained() {
    ended_.reset();
    if (transfer_) {
        transfer_->Drained();
    }
}

void Sender::Discarded(std::uint32_t unsent) {
    sent_ -= std::min<std::uint64_t>(unsent, sent_);
    if (transfer_) {
        transfer_->Discarded(unsent);
    }
}

void Sender::Tick() {
    ended_.reset();
    if (transfer_) {
        transfer_->Tick();
    }
}

void Sender::Stopped() {
    if (transfer_) {
        // The transfer may end inside this call and empty `transfer_`, so nothing may use it
        // afterwards.
        transfer_->PortLost();
    }
}

} // namespace lintrel::terminal
