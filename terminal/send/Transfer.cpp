// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminal/send/Transfer.h"

#include "terminal/text/Conversions.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <system_error>

namespace lintrel::terminal {

namespace {

std::string Grouped(std::uint64_t n) {
    return GroupedDigits(n);
}

class FileSource final : public ByteSource {
public:
    FileSource(std::ifstream file, std::uint64_t size, std::string name)
        : file_(std::move(file)), size_(size), name_(std::move(name)) {}
    std::uint64_t Size() const override { return size_; }
    std::string Name() const override { return name_; }
    // Grows `out` by the full request, reads straight into the new space, then trims to what
    // arrived, so bytes already in `out` stay in front. A short read at the end of the file sets
    // eof and fail but not bad, so it counts as success; the next call then appends nothing, which
    // is how callers learn of the end.
    bool Read(std::string& out, std::size_t max, std::string& error) override {
        const std::size_t before = out.size();
        out.resize(before + max);
        file_.read(out.data() + before, static_cast<std::streamsize>(max));
        const auto got = static_cast<std::size_t>(file_.gcount());
        out.resize(before + got);
        if (file_.bad()) {
            error = std::strerror(errno);
            return false;
        }
        return true;
    }

private:
    std::ifstream file_;
    std::uint64_t size_;
    std::string name_;
};

class Memory final : public ByteSource {
public:
    Memory(std::string bytes, std::string name) : bytes_(std::move(bytes)), name_(std::move(name)) {}
    std::uint64_t Size() const override { return bytes_.size(); }
    std::string Name() const override { return name_; }
    bool Read(std::string& out, std::size_t max, std::string&) override {
        // `at_` never passes the size, so the subtraction cannot wrap, and at the end it gives
        // zero bytes.
        const std::size_t n = std::min(max, bytes_.size() - at_);
        out.append(bytes_, at_, n);
        at_ += n;
        return true;
    }

private:
    std::string bytes_;
    std::string name_;
    std::size_t at_ = 0;
};

} // namespace

std::unique_ptr<ByteSource> OpenFileSource(const std::filesystem::path& path, std::string& error) {
    std::error_code ec;
    // Asked first because on some systems a folder opens as a stream and fails only when it is
    // read. The error code is not looked at here: a path that cannot be examined goes on to the
    // open below, which gives the reason.
    if (std::filesystem::is_directory(path, ec)) {
        error = "it is a folder";
        return nullptr;
    }
    // Cleared so that a failed open does not report an error left by some earlier call; if it is
    // still zero afterwards, the general text is used.
    errno = 0;
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = errno != 0 ? std::strerror(errno) : "it cannot be opened";
        return nullptr;
    }
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) {
        error = ec.message();
        return nullptr;
    }
    const std::u8string name = path.filename().u8string(); // any name, on any system
    return std::make_unique<FileSource>(std::move(file), size, std::string(name.begin(), name.end()));
}

std::unique_ptr<ByteSource> MemorySource(std::string bytes, std::string name) {
    return std::make_unique<Memory>(std::move(bytes), std::move(name));
}

// ---- common ----

Transfer::Transfer(std::unique_ptr<ByteSource> source, TransferPort port)
    : source_(std::move(source)), port_(std::move(port)), total_(source_->Size()) {}

// The first ending wins: a later call does nothing, so OnFinished runs at most once. The flag is
// set and the wake-up cancelled before the callback, which therefore sees a finished transfer. The
// callback runs inside one of the transfer's own calls, and the callers still read fields on their
// way out, so the owner must not destroy the transfer in it.
void Transfer::Finish(bool ok, std::string message) {
    if (finished_) {
        return;
    }
    finished_ = true;
    port_.WakeAfter(0);
    if (OnFinished) {
        OnFinished({ok, std::move(message)});
    }
}

void Transfer::Advance(std::uint64_t bytes) {
    // The total was taken when the transfer was made; a file that grows meanwhile may yield more
    // bytes, and the cap keeps the count from passing it.
    done_ = std::min(total_, done_ + bytes);
    if (OnProgress) {
        OnProgress();
    }
}

std::string Transfer::Counted() const {
    return Grouped(done_) + " of " + Grouped(total_) + " bytes";
}

void Transfer::Cancel() {
    if (finished_) {
        return;
    }
    port_.Discard();
    Finish(false, "Cancelled after " + Counted());
}

void Transfer::PortLost() {
    Finish(false, "The port closed after " + Counted());
}

// ---- plain ----

namespace {

// Sends the bytes unchanged. `outstanding_` holds what the port has but has not reported as out,
// and `done_` what has drained; only a drained notice moves bytes from one to the other.
class PlainSend final : public Transfer {
public:
    PlainSend(std::unique_ptr<ByteSource> source, TransferPort port, Pacing pacing, std::size_t block)
        : Transfer(std::move(source), std::move(port)), pacing_(pacing),
          block_(std::clamp<std::size_t>(block, 1, 65535)) {}

    void Start() override { SendMore(); }

    void Drained() override {
        if (finished_ || cancelling_ || outstanding_ == 0) {
            return; // a notice from before this transfer, or one the discard left
        }
        // The notice means that everything handed over is out, so the whole batch counts at once,
        // and the next batch starts only after this.
        Advance(outstanding_);
        outstanding_ = 0;
        if (Exhausted()) {
            Finish(true, "Sent " + Grouped(done_) + " bytes");
        } else if (pacing_.Per != Pacing::Unit::None && pacing_.DelayMs != 0) {
            // The pause runs from the moment the piece has drained, not from when it was handed
            // over, so a slow line does not eat into it.
            port_.WakeAfter(pacing_.DelayMs);
        } else {
            SendMore();
        }
    }

    // The single wake-up has two meanings, told apart by `cancelling_`: a pause between pieces is
    // over, or the port did not answer a discard in time.
    void Tick() override {
        if (cancelling_) {
            Finish(false, "Cancelled after " + Counted()); // the port never said: what had drained
        } else if (!finished_) {
            SendMore();
        }
    }

    // What the port was handed goes out only as far as it had got: the count
    // said is known once the port has stopped, and is what went, in order.
    void Cancel() override {
        if (finished_ || cancelling_) {
            return;
        }
        // From here on a drained notice neither counts bytes nor sends more. The count is settled
        // by Discarded(), or by Tick() if no answer comes.
        cancelling_ = true;
        if (!port_.Discard()) {
            Finish(false, "Cancelled after " + Counted());
            return;
        }
        // Replaces any pause still pending, so the next Tick() can only mean that the wait for the
        // discard ran out.
        port_.WakeAfter(kDiscardWaitMs);
    }

    void Discarded(std::uint64_t unsent) override {
        if (finished_ || !cancelling_) {
            return;
        }
        // With 1,000 bytes drained, 400 outstanding and 150 reported unsent, 1,250 went out. The
        // comparison keeps the unsigned result from wrapping if the port reports more than this
        // transfer handed over.
        const std::uint64_t handed = done_ + outstanding_;
        done_ = handed > unsent ? handed - unsent : 0;
        outstanding_ = 0;
        Finish(false, "Cancelled after " + Counted());
    }

private:
    static constexpr std::uint32_t kDiscardWaitMs = 2000; // for the port to say what it dropped
    static constexpr int kBlocksAhead = 4; // what the writer holds: enough to keep the line busy

    // The file has been read to its end and all of it handed to the port.
    bool Exhausted() const { return atEnd_ && at_ == buffer_.size(); }

    // Tops the read-ahead up to `want` bytes, dropping the sent part first so that the buffer does
    // not grow with the file. False means that the read failed and the transfer has already
    // finished, so the caller must return at once.
    bool Fill(std::size_t want) {
        std::string error;
        if (!atEnd_ && buffer_.size() - at_ < want) {
            buffer_.erase(0, at_);
            at_ = 0;
            const std::size_t before = buffer_.size();
            if (!source_->Read(buffer_, want - buffer_.size(), error)) {
                Finish(false, "Cannot read the file after " + Counted() + ": " + error);
                return false;
            }
            // Only a read that adds nothing marks the end; a short one does not. A 10-byte file
            // asked for 16 bytes gives 10 first, and the end is found by the next read.
            atEnd_ = buffer_.size() == before;
        }
        return true;
    }

    // The next piece: a block, a byte, or a line.
    std::string_view NextPiece() {
        const std::string_view rest = std::string_view(buffer_).substr(at_);
        switch (pacing_.Per) {
        case Pacing::Unit::Byte:
            return rest.substr(0, 1);
        case Pacing::Unit::Line: {
            // The line feed goes out with its line, so the pause falls after it. If there is none
            // in the read-ahead, all of it goes as one piece; that covers a last line without a
            // line feed and one longer than the read-ahead.
            const std::size_t nl = rest.find('\n');
            return rest.substr(0, nl == std::string_view::npos ? rest.size() : nl + 1);
        }
        case Pacing::Unit::None:
            break;
        }
        return rest.substr(0, block_);
    }

    // Hands over one piece when paced, else up to four blocks, so the port still has work while
    // the drained notice is on its way. The piece is a view into `buffer_` and holds only until
    // the next Fill, which may move the bytes.
    void SendMore() {
        const bool paced = pacing_.Per != Pacing::Unit::None;
        const int pieces = paced ? 1 : kBlocksAhead;
        for (int i = 0; i < pieces; ++i) {
            if (!Fill(paced ? kReadAhead : block_ * kBlocksAhead)) {
                return;
            }
            const std::string_view piece = NextPiece();
            if (piece.empty()) {
                break;
            }
            if (!port_.Send(piece)) {
                PortLost();
                return;
            }
            outstanding_ += piece.size();
            at_ += piece.size();
        }
        // Reached for an empty file, or when the end is found only after the last piece has
        // drained. With bytes still outstanding, Drained() ends the transfer instead.
        if (outstanding_ == 0 && Exhausted()) {
            Finish(true, "Sent " + Grouped(done_) + " bytes");
        }
    }

    static constexpr std::size_t kReadAhead = 16384; // paced: lines are looked for in this much
    Pacing pacing_;
    std::size_t block_;
    std::string buffer_; // read ahead; what is before at_ is sent
    std::size_t at_ = 0;
    bool atEnd_ = false;
    bool cancelling_ = false;
    std::uint64_t outstanding_ = 0; // sent, not yet drained
};

// ---- XMODEM / YMODEM ----

constexpr char kSoh = 0x01, kStx = 0x02, kEot = 0x04, kAck = 0x06, kNak = 0x15, kCan = 0x18, kSub = 0x1A;

class XmodemSend final : public Transfer {
public:
    XmodemSend(std::unique_ptr<ByteSource> source, TransferPort port, XmodemKind kind, XmodemTimes times)
        : Transfer(std::move(source), std::move(port)), kind_(kind), times_(times) {}

    bool Listens() const override { return true; }

    void Start() override {
        // Nothing is sent yet: in these protocols the receiver speaks first, and its request also
        // chooses the checksum.
        state_ = State::WaitStart;
        port_.WakeAfter(times_.StartMs);
    }

    std::size_t Received(std::string_view bytes) override {
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            if (finished_) {
                return i;
            }
            const char c = bytes[i];
            if (c == kCan) {
                if (++cans_ >= 2) {
                    Finish(false, "The receiver cancelled the transfer after " + Counted());
                    return i + 1;
                }
                continue;
            }
            cans_ = 0;
            Answer(c);
        }
        return bytes.size();
    }

    void Tick() override {
        if (finished_) {
            return;
        }
        switch (state_) {
        case State::WaitStart:
            Finish(false, "No receiver answered within " + std::to_string(times_.StartMs / 1000) +
                              " s: start the receiving side first, then send");
            return;
        case State::WaitNextStart:
            Finish(false, "The receiver did not ask for the data after the file's header");
            return;
        case State::WaitAck:
        case State::WaitEotAck:
            Retry("no answer");
            return;
        case State::Idle:
            return;
        }
    }

    void Cancel() override {
        if (finished_) {
            return;
        }
        // The discard must come before the CANs, or it could drop them too. There is no need to
        // wait for Discarded(): `done_` counts only acknowledged data, whatever was still queued.
        port_.Discard();
        // The backspaces are the usual companion of the CANs: they rub them out if a command
        // prompt is reading the line by now.
        port_.Send(std::string(8, kCan) + std::string(8, '\b')); // tells the receiver to give up
        Finish(false, "Cancelled after " + Counted());
    }

private:
    enum class State { Idle, WaitStart, WaitAck, WaitEotAck, WaitNextStart };
    enum class Stage { Header, Data, Eot, Closing }; // Header and Closing: YMODEM's block 0

    void Answer(char c) {
        switch (state_) {
        case State::WaitStart:
        case State::WaitNextStart:
            if (c == 'C' || c == kNak) {
                // C asks for CRC-16, NAK for the one-byte sum. The choice is made anew at each
                // request, so YMODEM's data follows the request after the header.
                crc_ = c == 'C';
                if (stage_ == Stage::Closing) {
                    SendBlock0(true);
                } else if (kind_ == XmodemKind::Ymodem && stage_ == Stage::Header) {
                    SendBlock0(false);
                } else {
                    stage_ = Stage::Data;
                    NextBlock();
                }
            }
            return;
        case State::WaitAck:
            if (c == kAck) {
                tries_ = 0;
                if (stage_ == Stage::Header) {
                    stage_ = Stage::Data;
                    state_ = State::WaitNextStart; // the receiver asks again with C
                    port_.WakeAfter(times_.AckMs);
                } else if (stage_ == Stage::Closing) {
                    Finish(true, "Sent " + Counted() + " by YMODEM");
                } else {
                    // Progress moves only on an ACK and by the file's own bytes: a 1024-byte block
                    // with 300 bytes of the file and 724 of padding adds 300.
                    Advance(blockData_);
                    NextBlock();
                }
            } else if (c == kNak) {
                Retry("refused");
            }
            return;
        case State::WaitEotAck:
            if (c == kAck) {
                if (kind_ == XmodemKind::Ymodem) {
                    stage_ = Stage::Closing; // an empty header ends the batch
                    state_ = State::WaitNextStart;
                    port_.WakeAfter(times_.AckMs);
                } else {
                    Finish(true, "Sent " + Counted() + " by XMODEM");
                }
            } else if (c == kNak) {
                // This goes around Retry, so it uses up no try and leaves the running wake-up as
                // it is; silence afterwards still leads to Retry through Tick().
                Put(std::string(1, kEot)); // a receiver may refuse the first EOT, to be sure of it
            }
            return;
        case State::Idle:
            return;
        }
    }

    void Retry(const char* why) {
        // Counts failed sendings, the first one included. With 10 tries a block goes out once and
        // then up to nine times more; the tenth refusal or timeout ends the transfer. The count
        // starts again with each new block and with the EOT.
        if (++tries_ >= times_.Tries) {
            const std::string what = state_ == State::WaitEotAck ? std::string("the end of the file")
                                                                 : "block " + std::to_string(sequence_);
            Finish(false, "Too many retries: the receiver did not take " + what + " after " +
                              std::to_string(times_.Tries) + " tries (last: " + why + "), " + Counted() +
                              " sent");
            return;
        }
        // Sends the stored frame byte for byte, so a repeat has the same number and check, and the
        // file is not read again.
        Put(block_);
        port_.WakeAfter(times_.AckMs);
    }

    void Put(const std::string& bytes) {
        if (!port_.Send(bytes)) {
            PortLost();
        }
    }

    // Builds start byte, number, its complement, data and check, then sends them and waits for the
    // answer. Data must already be padded to 128 or 1024 bytes, since the start byte tells the
    // receiver which of the two follows. Block 1 carries 0x01 and 0xFE.
    void Frame(std::uint8_t number, const std::string& data) {
        block_.clear();
        block_ += data.size() == 1024 ? kStx : kSoh;
        block_ += static_cast<char>(number);
        block_ += static_cast<char>(255 - number);
        block_ += data;
        if (crc_) {
            // The check covers the data alone, not the three bytes before it, and goes out high
            // byte first.
            const std::uint16_t crc = Crc16(data);
            block_ += static_cast<char>(crc >> 8);
            block_ += static_cast<char>(crc & 0xFF);
        } else {
            std::uint8_t sum = 0;
            for (const char c : data) {
                sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(c));
            }
            block_ += static_cast<char>(sum);
        }
        tries_ = 0;
        state_ = State::WaitAck;
        Put(block_);
        port_.WakeAfter(times_.AckMs);
    }

    void SendBlock0(bool closing) {
        std::string data;
        // The header is the name, a NUL and the size in decimal, filled up with NULs: a.bin of 300
        // bytes uses 9 of the 128. The closing one has no name, which tells the receiver that no
        // more files follow.
        if (!closing) {
            data = source_->Name();
            data += '\0';
            data += std::to_string(total_);
        }
        data.resize(data.size() <= 128 ? 128 : 1024, '\0');
        stage_ = closing ? Stage::Closing : Stage::Header;
        // Makes the first data block number 1, as NextBlock counts up before it frames.
        sequence_ = 0;
        Frame(0, data);
    }

    void NextBlock() {
        // 1K blocks need the CRC; a receiver that asked for checksums gets 128 bytes.
        const std::size_t size = (kind_ != XmodemKind::Xmodem && crc_) ? 1024 : 128;
        std::string data;
        std::string error;
        if (!source_->Read(data, size, error)) {
            Finish(false, "Cannot read the file after " + Counted() + ": " + error);
            return;
        }
        // An empty read is the end of the file, so 256 bytes in 128-byte blocks take two blocks
        // and a third read, and an empty file goes straight to EOT. The EOT is kept in `block_` so
        // that Retry can repeat it like a block.
        if (data.empty()) {
            stage_ = Stage::Eot;
            state_ = State::WaitEotAck;
            tries_ = 0;
            block_ = std::string(1, kEot);
            Put(block_);
            port_.WakeAfter(times_.AckMs);
            return;
        }
        blockData_ = data.size();
        // The size follows what was read, so a 1K transfer ends with a small block if 128 bytes or
        // fewer are left. SUB fills the rest, and the receiver of a plain XMODEM file cannot tell
        // it from data.
        if (data.size() <= 128) {
            data.resize(128, kSub);
        } else {
            data.resize(1024, kSub);
        }
        ++sequence_;
        // The number on the line wraps from 255 to 0, while `sequence_` keeps counting for the
        // error text.
        Frame(static_cast<std::uint8_t>(sequence_ & 0xFF), data);
    }

    XmodemKind kind_;
    XmodemTimes times_;
    State state_ = State::Idle;
    Stage stage_ = Stage::Header;
    bool crc_ = false;
    int tries_ = 0;
    int cans_ = 0;
    std::uint64_t sequence_ = 0; // of the block out, counted from 1 (0: YMODEM's header)
    std::size_t blockData_ = 0;  // the file's bytes in it
    std::string block_;          // as framed, for a retry
};

} // namespace

std::unique_ptr<Transfer> MakePlainSend(std::unique_ptr<ByteSource> source, TransferPort port, Pacing pacing,
                                        std::size_t block) {
    return std::make_unique<PlainSend>(std::move(source), std::move(port), pacing, block);
}

std::size_t BlockForLine(std::uint32_t baud) {
    // Ten bits a byte and twenty blocks a second: 115200 baud gives 576 bytes, and 9600 gives 48,
    // raised to 64.
    return std::clamp<std::size_t>(baud / 10 / 20, 64, 65535);
}

std::unique_ptr<Transfer> MakeXmodemSend(std::unique_ptr<ByteSource> source, TransferPort port,
                                         XmodemKind kind, XmodemTimes times) {
    return std::make_unique<XmodemSend>(std::move(source), std::move(port), kind, times);
}

std::uint16_t Crc16(std::string_view bytes) {
    std::uint16_t crc = 0;
    for (const char c : bytes) {
        // Each byte enters at the top, and a bit shifted out folds the polynomial in. For the
        // single byte 0x01 the value starts at 0x0100, reaches 0x8000 after seven shifts, and the
        // eighth leaves 0x1021.
        crc = static_cast<std::uint16_t>(crc ^ (static_cast<std::uint8_t>(c) << 8));
        for (int bit = 0; bit < 8; ++bit) {
            crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
        }
    }
    return crc;
}

namespace {
std::string Size(double bytes) {
    char text[32];
    if (bytes >= 1e9) {
        std::snprintf(text, sizeof text, "%.2f GB", bytes / 1e9);
    } else if (bytes >= 1e6) {
        std::snprintf(text, sizeof text, "%.1f MB", bytes / 1e6);
    } else if (bytes >= 1e3) {
        std::snprintf(text, sizeof text, "%.1f kB", bytes / 1e3);
    } else {
        std::snprintf(text, sizeof text, "%.0f bytes", bytes);
    }
    return text;
}
} // namespace

std::string ProgressText(std::uint64_t done, std::uint64_t total, double seconds) {
    std::string text = Size(static_cast<double>(done)) + " of " + Size(static_cast<double>(total));
    // Too early for a steady rate; with nothing done the rate would be zero and the division below
    // would have no answer.
    if (seconds < 0.5 || done == 0) {
        return text;
    }
    const double rate = static_cast<double>(done) / seconds;
    text += ", " + Size(rate) + "/s";
    // Needs `done` no greater than `total`, as the subtraction is unsigned. Rounding up keeps the
    // clock from showing 0:00 while bytes remain: 87.5 MB at 10.2 MB/s is 8.6 seconds, shown as
    // 0:09.
    const auto left = static_cast<std::uint64_t>(std::ceil(static_cast<double>(total - done) / rate));
    char clock[32];
    if (left >= 3600) {
        std::snprintf(clock, sizeof clock, "%llu:%02llu:%02llu", static_cast<unsigned long long>(left / 3600),
                      static_cast<unsigned long long>(left / 60 % 60),
                      static_cast<unsigned long long>(left % 60));
    } else {
        std::snprintf(clock, sizeof clock, "%llu:%02llu", static_cast<unsigned long long>(left / 60),
                      static_cast<unsigned long long>(left % 60));
    }
    return text + ", " + clock + " left";
}

} // namespace lintrel::terminal
