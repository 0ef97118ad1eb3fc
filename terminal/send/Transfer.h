// SPDX-License-Identifier: GPL-3.0-or-later
// Sending a file: as it is, paced for devices without flow control, or by
// XMODEM (checksum, CRC, 1K) or YMODEM to a boot loader. Each transfer is a
// state machine driven by what happens on the port (the writer drained,
// bytes arrived, a wake-up came due), so it runs on the owner's thread,
// never blocks it, and holds at most a few blocks of the file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace lintrel::terminal {

// What a transfer reads: a file, or bytes in a test.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual std::uint64_t Size() const = 0;
    // The file's own name, for a YMODEM header.
    virtual std::string Name() const = 0;
    // Appends up to `max` bytes to `out`; false (and `error`) when reading
    // failed. At the end it appends nothing.
    virtual bool Read(std::string& out, std::size_t max, std::string& error) = 0;
};

// The file, or nullptr and why it cannot be read.
std::unique_ptr<ByteSource> OpenFileSource(const std::filesystem::path& path, std::string& error);
std::unique_ptr<ByteSource> MemorySource(std::string bytes, std::string name = "data.bin");

// What a transfer does to the port.
struct TransferPort {
    std::function<bool(std::string_view bytes)> Send; // at most 65535 bytes; false: the port refused
    std::function<void(std::uint32_t ms)>
        WakeAfter;                 // Tick() once, that long from now (0: none); replaces the last
    std::function<bool()> Discard; // drops what is sent, not yet out; true: Discarded() follows
};

struct TransferEnd {
    bool Ok = false;
    std::string Message;
};

class Transfer {
public:
    virtual ~Transfer() = default;
    virtual void Start() = 0;
    // Everything handed to Send has gone to the device.
    virtual void Drained() {}
    // Bytes from the device: only a protocol listens to them. Returns how
    // many it took: those after the answer that ended it belong to the log.
    virtual std::size_t Received(std::string_view bytes) { return bytes.size(); }
    virtual bool Listens() const { return false; }
    // A wake-up asked for with WakeAfter came due.
    virtual void Tick() {}
    // A discard asked for has been done: `unsent` of the bytes handed to the port did not go out.
    virtual void Discarded(std::uint64_t /*unsent*/) {}
    // The user gave up: the transfer ends here, or once Discarded() says how far the port got.
    // PortLost: the port closed (by hand, or lost), and it ends here.
    virtual void Cancel();
    void PortLost();

    std::uint64_t Done() const { return done_; }
    std::uint64_t Total() const { return total_; }
    bool Finished() const { return finished_; }

    std::function<void()> OnProgress;
    std::function<void(const TransferEnd&)> OnFinished;

protected:
    Transfer(std::unique_ptr<ByteSource> source, TransferPort port);
    void Finish(bool ok, std::string message);
    void Advance(std::uint64_t bytes);
    std::string Counted() const; // "1,024 of 4,096 bytes"

    std::unique_ptr<ByteSource> source_;
    TransferPort port_;
    std::uint64_t done_ = 0;
    std::uint64_t total_ = 0;
    bool finished_ = false;
};

// Plain: the bytes as they are, in blocks; or one byte, or one line, at a
// time with a pause after each for a device without flow control.
struct Pacing {
    enum class Unit { None, Byte, Line };
    Unit Per = Unit::None;
    std::uint32_t DelayMs = 0;
};
// `block`: the most handed to the port at once, four times over; what is
// handed over is what Cancel may still let out, so it is sized to the line.
std::unique_ptr<Transfer> MakePlainSend(std::unique_ptr<ByteSource> source, TransferPort port, Pacing pacing,
                                        std::size_t block = 65535);
// A block of about 50 ms on a line of `baud` (ten bits a byte), from 64 to 65535 bytes.
std::size_t BlockForLine(std::uint32_t baud);

enum class XmodemKind { Xmodem, Xmodem1K, Ymodem };
struct XmodemTimes {
    std::uint32_t StartMs = 60'000; // for the receiver's first request
    std::uint32_t AckMs = 10'000;   // for each answer, before a block goes again
    int Tries = 10;                 // of each block
};
std::unique_ptr<Transfer> MakeXmodemSend(std::unique_ptr<ByteSource> source, TransferPort port,
                                         XmodemKind kind, XmodemTimes times = {});

// CRC-16/XMODEM (polynomial 0x1021, from 0).
std::uint16_t Crc16(std::string_view bytes);

// "12.5 MB of 100.0 MB, 10.2 MB/s, 0:09 left" for the progress line.
std::string ProgressText(std::uint64_t done, std::uint64_t total, double seconds);

} // namespace lintrel::terminal
