// SPDX-License-Identifier: GPL-3.0-or-later
// Records what a component or a notification window delivers, in order, as
// short strings: "data:<bytes>", "error:<flags>", "modem:<bits>", "hangup", "txempty",
// "discarded:<bytes that did not go>"; and each chunk's read time.
#pragma once

#include "Patience.h"
#include "serial/Comm.h"
#include "serial/Notify.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace lintrel::test {

inline std::string Describe(const serial::Notification& n) {
    using namespace serial;
    switch (n.Message) {
    case WM_COMM_RXDATA:
        return "data:" + std::string(reinterpret_cast<const char*>(n.Buffer.get()), n.WParam);
    case WM_COMM_RXERROR:
        return "error:" + std::to_string(n.LParam);
    case WM_COMM_MODEM:
        return "modem:" + std::to_string(n.LParam);
    case WM_COMM_HANGUP:
        return "hangup";
    case WM_COMM_TXEMPTY:
        return "txempty";
    case WM_COMM_TXDISCARDED:
        return "discarded:" + std::to_string(n.WParam);
    default:
        return "message:" + std::to_string(n.Message);
    }
}

// Every byte value once, in order.
inline std::string AllBytes() {
    std::string bytes(256, '\0');
    for (int i = 0; i < 256; ++i) {
        bytes[static_cast<std::size_t>(i)] = static_cast<char>(i);
    }
    return bytes;
}

// The line the terminal window runs: 8N1, no flow control, RTS low, reads
// that end after 20 ms of quiet or 50 ms after their first byte.
inline void UseWindowSettings(serial::TComm& comm) {
    comm.SetTxContinueOnXoff(false);
    comm.SetOutx_XonXoffFlow(false);
    comm.SetInx_XonXoffFlow(false);
    comm.SetRtsControl(serial::TRtsControl::RtsDisable);
    comm.SetReadIntervalTimeout(20);
    comm.SetReadLatencyLimit(50);
}

// The message of the error Open raises, or "" when it opens.
inline std::string OpenError(serial::TComm& comm) {
    try {
        comm.Open();
    } catch (const serial::ECommsError& e) {
        return e.what();
    }
    return "";
}

class Recorder {
public:
    std::vector<std::string> Items;
    std::vector<std::size_t> ChunkSizes;
    std::vector<std::chrono::system_clock::time_point> ReadTimes; // of each chunk
    std::string Bytes;

    void Attach(serial::TComm& comm) {
        comm.OnReceiveData = [this](serial::TComm* sender, const std::uint8_t* buffer, std::uint16_t length) {
            EXPECT_NE(sender, nullptr);
            EXPECT_EQ(buffer[length], 0) << "a zero byte follows every chunk";
            AddData(std::string(reinterpret_cast<const char*>(buffer), length),
                    sender ? sender->ReceivedAt() : std::chrono::system_clock::time_point{});
        };
        comm.OnReceiveError = [this](serial::TComm*, std::uint32_t flags) {
            Items.push_back("error:" + std::to_string(flags));
        };
        comm.OnModemStateChange = [this](serial::TComm*, std::uint32_t bits) {
            Items.push_back("modem:" + std::to_string(bits));
        };
        comm.OnRequestHangup = [this](serial::TComm*) { Items.push_back("hangup"); };
        comm.OnSendDataEmpty = [this](serial::TComm*) { Items.push_back("txempty"); };
        comm.OnOutputDiscarded = [this](serial::TComm*, std::uint32_t unsent) {
            Items.push_back("discarded:" + std::to_string(unsent));
        };
    }

    void Add(const serial::Notification& n) {
        if (n.Message == serial::WM_COMM_RXDATA) {
            EXPECT_EQ(n.Buffer[n.WParam], 0) << "a zero byte follows every chunk";
            AddData(std::string(reinterpret_cast<const char*>(n.Buffer.get()), n.WParam), n.ReadAt);
        } else {
            Items.push_back(Describe(n));
        }
    }

    int Count(const std::string& item) const {
        int count = 0;
        for (const auto& i : Items) {
            count += i == item ? 1 : 0;
        }
        return count;
    }

private:
    void AddData(std::string chunk, std::chrono::system_clock::time_point readAt) {
        ChunkSizes.push_back(chunk.size());
        ReadTimes.push_back(readAt);
        Bytes += chunk;
        Items.push_back("data:" + chunk);
    }
};

} // namespace lintrel::test
