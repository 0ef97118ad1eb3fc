// SPDX-License-Identifier: GPL-3.0-or-later
#include "TcpLine.h"

#include "System.h"

#include <cstdio>

namespace lintrel::demo {

std::unique_ptr<TcpLine> TcpLine::Listen(std::uint16_t port, std::string& error) {
    net::Socket listener = net::Listen(port, error);
    if (!listener.Valid()) {
        return nullptr;
    }
    return std::make_unique<TcpLine>(std::move(listener));
}

TcpLine::TcpLine(net::Socket listener) : listener_(std::move(listener)), port_(net::LocalPort(listener_)) {}

std::string TcpLine::Receive(int timeoutMs) {
    if (!terminal_.Valid()) {
        if (net::WaitReadable(listener_, timeoutMs)) {
            terminal_ = net::Accept(listener_);
            if (terminal_.Valid()) {
                std::printf("a terminal opened the port\n");
                std::fflush(stdout);
            }
        }
        return {};
    }
    if (!net::WaitReadable(terminal_, timeoutMs)) {
        return {};
    }
    char buffer[4096];
    const long n = net::Receive(terminal_, buffer, sizeof buffer);
    if (n < 0) {
        Drop();
        return {};
    }
    return std::string(buffer, static_cast<std::size_t>(n));
}

void TcpLine::Send(std::string_view bytes) {
    std::size_t done = 0;
    while (terminal_.Valid() && done < bytes.size() && !StopRequested()) {
        const long n = net::Send(terminal_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0) {
            Drop();
        } else {
            net::WaitWritable(terminal_, 100);
        }
    }
}

void TcpLine::Drop() {
    terminal_ = net::Socket();
    std::printf("the terminal closed the port: waiting for it to be opened again\n");
    std::fflush(stdout);
}

} // namespace lintrel::demo
