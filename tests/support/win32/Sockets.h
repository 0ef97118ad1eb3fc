// SPDX-License-Identifier: GPL-3.0-or-later
// The socket calls of the tests' own servers, on Winsock. Defined in
// Sockets.cpp: <winsock2.h> brings <windows.h>, whose macros would rename
// names of the engine's headers in any test that includes this one first.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lintrel::test::sockets {

using Native = std::uintptr_t;              // a SOCKET
inline constexpr Native kNone = ~Native{0}; // INVALID_SOCKET

// Winsock, held for as long as a server lives.
struct Library {
    Library();
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
};

void Close(Native s);
// A listener on 127.0.0.1 (port 0: any free one), its port in `bound`; kNone if refused.
Native Listen(int backlog, int port, int& bound);
// A connection to 127.0.0.1, made without waiting for its answer.
Native ConnectLoopback(int port);
void SetReceiveBuffer(Native s, int bytes);
bool Readable(Native s, int timeoutMs);
Native Accept(Native listener);
long Send(Native s, const char* bytes, std::size_t length);
long Receive(Native s, char* bytes, std::size_t length);

} // namespace lintrel::test::sockets
