// SPDX-License-Identifier: GPL-3.0-or-later
// Everything that goes out on the session's port: bytes of any length, a
// break, and one file transfer at a time, which hears the port's drained
// notices and, for a protocol, its received bytes.
#pragma once

#include "terminal/send/History.h"
#include "terminal/send/Transfer.h"
#include "terminal/session/Session.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace lintrel::terminal {

class Sender {
public:
    // `wakeAfter` runs Tick() once after that many milliseconds (0: cancels it).
    Sender(Session& session, std::function<void(std::uint32_t ms)> wakeAfter);
    ~Sender();
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;

    // Sends the user's bytes whole, in order, in blocks the engine takes;
    // false when the port is not open, or a file is going out (nothing is
    // sent: it would land in the middle of the file).
    bool Send(std::string_view bytes);
    // Why the user's bytes are refused while a file goes out.
    static constexpr const char* kBusyText = "Not sent while a file is going out (Cancel stops it)";

    // Empty when the break is under way, else why there is none.
    std::string Break(std::uint32_t ms);

    // Starts sending a file; empty when it started, else why not.
    enum class Way { Plain, Xmodem, Xmodem1K, Ymodem }; // the protocols in XmodemKind's order
    std::string SendFile(const std::filesystem::path& path, Way way, Pacing pacing = {},
                         XmodemTimes times = {});
    bool Transferring() const { return transfer_ != nullptr; }
    const Transfer* Current() const { return transfer_.get(); }
    void Cancel();

    // The port's events, from the window's handlers.
    // How many of the bytes a transfer took (from the start): the log does
    // not show them. What follows the receiver's last answer is the log's.
    std::size_t Received(std::string_view bytes);
    void Drained();
    void Discarded(std::uint32_t unsent); // the port's answer to a transfer's discard
    // Bytes the port took since the count was last reset, less those it dropped unsent.
    std::uint64_t SentCount() const { return sent_; }
    void ResetSentCount() { sent_ = 0; }
    void Tick();
    void Stopped(); // the port closed or was lost

    TxHistory History;

    std::function<void()> OnProgress;
    std::function<void(const TransferEnd&)> OnFinished;

    // A request for the file (XMODEM's C or NAK, in a chunk of its own) this
    // recent, the last thing received, starts a transfer at once: a receiver
    // started first asked before there was a transfer to hear it.
    static constexpr std::chrono::milliseconds kRecentRequest{10'000};

private:
    std::uint64_t sent_ = 0;
    void Finished(const TransferEnd& end);
    bool Put(std::string_view bytes); // the transfer's own bytes

    Session& session_;
    std::function<void(std::uint32_t)> wakeAfter_;
    std::unique_ptr<Transfer> transfer_;
    std::optional<std::uint32_t> quietInterval_; // the reader's, while a protocol has it
    std::unique_ptr<Transfer> ended_; // ended inside one of its own calls: kept until the next event
    struct Request {
        char Byte = 0;
        std::chrono::steady_clock::time_point At;
    };
    std::optional<Request> lastRequest_; // the last byte received, when it may have been one
};

} // namespace lintrel::terminal
