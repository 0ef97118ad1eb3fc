// SPDX-License-Identifier: GPL-3.0-or-later
// The receiving side of XMODEM and YMODEM, as a boot loader plays it, with
// faults on cue: a block lost on the line, a block refused, an answer lost
// (so the block comes again), the receiver giving up.
#pragma once

#include "terminal/send/Transfer.h"

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

namespace lintrel::test {

struct ReceiverScript {
    bool Crc = true;
    bool Ymodem = false;
    std::set<int> LostOnce;    // data blocks (counted from 1) never seen the first time
    std::set<int> RefusedOnce; // answered with NAK the first time
    std::set<int> AckLostOnce; // taken, but the ACK never reaches the sender
    int CancelAt = 0;          // answered with CAN CAN instead (0: never)
};

class XmodemReceiver {
public:
    explicit XmodemReceiver(ReceiverScript script) : script_(std::move(script)) {}

    // What the receiver sends to ask for the file.
    std::string Start() const { return script_.Crc ? "C" : "\x15"; }

    // Takes bytes from the line; returns its answers.
    std::string Feed(std::string_view bytes) {
        buffer_ += bytes;
        std::string out;
        for (;;) {
            if (buffer_.empty() || Done) {
                return out;
            }
            const char head = buffer_[0];
            if (head == 0x04) { // EOT
                buffer_.erase(0, 1);
                if (!eotSeen_) {
                    eotSeen_ = true;
                    out += '\x15'; // refuse the first, as many receivers do
                } else {
                    out += '\x06';
                    if (script_.Ymodem) {
                        out += 'C'; // the next file's header, please
                        expected_ = 0;
                        closing_ = true;
                    } else {
                        Done = true;
                    }
                }
                continue;
            }
            if (head != 0x01 && head != 0x02) {
                buffer_.erase(0, 1);
                ++Stray;
                continue;
            }
            const std::size_t size = head == 0x02 ? 1024 : 128;
            const std::size_t whole = 3 + size + (script_.Crc ? 2 : 1);
            if (buffer_.size() < whole) {
                return out;
            }
            const std::string block = buffer_.substr(0, whole);
            buffer_.erase(0, whole);
            out += Take(block, size);
        }
    }

    std::string Data;
    std::string Header; // YMODEM's block 0
    bool Done = false;
    int Duplicates = 0;
    int Stray = 0;
    int Blocks = 0; // taken

private:
    std::string Take(const std::string& block, std::size_t size) {
        const auto number = static_cast<std::uint8_t>(block[1]);
        const std::string data = block.substr(3, size);
        if (static_cast<std::uint8_t>(block[2]) != 255 - number || !Valid(block, data)) {
            return "\x15";
        }
        if (script_.Ymodem && expected_ == 0) {
            if (number != 0) {
                return "\x15";
            }
            if (closing_) {
                Done = true;
                return "\x06";
            }
            Header = data;
            expected_ = 1;
            return "\x06"
                   "C";
        }
        const int sequence = dataBlocks_ + 1;
        if (number == static_cast<std::uint8_t>(sequence - 1) && dataBlocks_ > 0) {
            ++Duplicates; // our ACK was lost: take it again, keep it once
            return "\x06";
        }
        if (number != static_cast<std::uint8_t>(sequence)) {
            return "\x18\x18";
        }
        if (sequence == script_.CancelAt) {
            return "\x18\x18";
        }
        if (script_.LostOnce.erase(sequence) != 0) {
            return "";
        }
        if (script_.RefusedOnce.erase(sequence) != 0) {
            return "\x15";
        }
        Data += data;
        ++dataBlocks_;
        ++Blocks;
        if (script_.AckLostOnce.erase(sequence) != 0) {
            return "";
        }
        return "\x06";
    }

    bool Valid(const std::string& block, const std::string& data) const {
        if (script_.Crc) {
            const std::uint16_t crc = terminal::Crc16(data);
            return static_cast<std::uint8_t>(block[3 + data.size()]) == (crc >> 8) &&
                   static_cast<std::uint8_t>(block[4 + data.size()]) == (crc & 0xFF);
        }
        std::uint8_t sum = 0;
        for (const char c : data) {
            sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(c));
        }
        return static_cast<std::uint8_t>(block[3 + data.size()]) == sum;
    }

    ReceiverScript script_;
    std::string buffer_;
    int dataBlocks_ = 0;
    int expected_ = 0; // YMODEM: 0 while the header is due
    bool eotSeen_ = false;
    bool closing_ = false;
};

} // namespace lintrel::test
