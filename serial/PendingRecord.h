// SPDX-License-Identifier: GPL-3.0-or-later
// The record of a device that runs its operations itself (the POSIX tty and
// the network port): what an operation was asked, and a read's progress as
// bytes come in. The Win32 backend leaves all of this to the system.
#pragma once

#include "CommDevice.h"
#include "Timeouts.h"

#include <optional>
#include <span>

namespace lintrel::serial {

class PendingRecord : public IoRecord {
public:
    enum class Kind { None, Read, Write, EventWait };

    // A read of up to `length` bytes into `buffer`, ending as `timeouts` say.
    void StartRead(std::uint8_t* buffer, std::uint32_t length, const CommTimeouts& timeouts,
                   Clock::time_point now) {
        Buffer = buffer;
        Rule = ReadRule::For(timeouts, length);
        Progress = ReadProgress::Start(now, length);
    }
    // Where the next bytes of the read go.
    std::span<std::uint8_t> ReadSpace() const {
        return {Buffer + Progress.Got, Progress.Length - Progress.Got};
    }
    void ReadTook(std::uint32_t count, Clock::time_point now) { Progress.Took(count, now); }
    bool ReadComplete(Clock::time_point now) const { return ReadFinished(Rule, Progress, now); }
    IoResult ReadDone() const {
        IoResult done = IoResult::Done(Progress.Got);
        if (Progress.Got > 0) {
            done.FirstByte = Progress.FirstByte;
        }
        return done;
    }
    // The line failed: bytes in hand are delivered first, and the next read meets the error.
    IoResult ReadFailed(std::uint32_t error) const {
        return Progress.Got > 0 ? ReadDone() : IoResult::Failed(error);
    }

    // A write of `length` bytes, given up at `limit` from now if there is one.
    void StartWrite(const std::uint8_t* data, std::uint32_t length,
                    std::optional<std::chrono::milliseconds> limit) {
        Data = data;
        Length = length;
        WriteDeadline.reset();
        if (limit) {
            WriteDeadline = Clock::now() + *limit;
        }
    }

    Kind What = Kind::None;
    bool Pending = false;
    IoResult Result;
    // read
    std::uint8_t* Buffer = nullptr;
    ReadRule Rule;
    ReadProgress Progress;
    // write
    const std::uint8_t* Data = nullptr;
    std::uint32_t Length = 0;
    std::optional<Clock::time_point> WriteDeadline;
    // event wait
    std::uint32_t* Mask = nullptr;
};

} // namespace lintrel::serial
