// SPDX-License-Identifier: GPL-3.0-or-later
// A remote port through ser2net on loopback: bytes pushed into the pty
// behind it arrive through TComm over RFC 2217 and over raw TCP, and, as the
// reference in the same run, through a plain socket read loop on ser2net's
// raw port. Prints MB/s, CPU per MB, bytes lost and the ratios.
//
//   bench_net [megabytes]   (default 20)

#include "bench/BenchSupport.h"
#include "serial/Comm.h"
#include "serial/net/NetDevice.h"
#include "tests/support/Ser2net.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace lintrel;
using Seconds = std::chrono::duration<double>;

namespace {

// Sends the same checkable stream into the pty behind ser2net three times and compares how it
// comes out: by a bare socket, then through TComm over each of the two protocols. Feed writes on
// its own thread while the reader recomputes each expected byte from its count. The runs share one
// ser2net and one pty, so they must follow one another, and each waits and flushes before feeding
// so that leftovers do not shift its count. The socket run goes first because its rate is the
// reference for the others. The exit code tells only whether ser2net was running, not how the runs
// went.
std::uint8_t PatternByte(std::uint64_t i) {
    return static_cast<std::uint8_t>((i * 131) ^ (i >> 11));
}

void Feed(int master, std::uint64_t total) {
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) & ~O_NONBLOCK);
    std::uint8_t block[16384];
    for (std::uint64_t sent = 0; sent < total;) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof block, total - sent));
        for (std::size_t i = 0; i < n; ++i) {
            block[i] = PatternByte(sent + i);
        }
        // A write may take only part of the block, so the rest is offered again from where it
        // stopped; a failed write adds 0 and is repeated.
        for (std::size_t done = 0; done < n;) {
            const ssize_t w = ::write(master, block + done, n - done);
            done += w > 0 ? static_cast<std::size_t>(w) : 0;
        }
        sent += n;
    }
}

struct Result {
    double seconds = 0, cpu = 0;
    std::uint64_t received = 0, wrong = 0;
};

// The caller owns the returned socket and has to close it.
int Connect(int port) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    return s;
}

Result PlainSocket(test::Ser2net& ser2net, int port, std::uint64_t total) {
    const int s = Connect(port);
    // The flush that follows drops what is still queued in the pty. It has to come before the
    // feeder starts, or it would discard pattern bytes and every later comparison would be out of
    // step.
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // ser2net opens the device
    ::tcflush(ser2net.Device().Master(), TCIOFLUSH);
    Result r;
    // The thread clock covers this reading thread alone, so the feeder's CPU needs no subtracting.
    const double cpu0 = bench::CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    const auto t0 = std::chrono::steady_clock::now();
    std::thread feeder(Feed, ser2net.Device().Master(), total);
    char buffer[65536];
    while (r.received < total) {
        const ssize_t n = ::recv(s, buffer, sizeof buffer, 0);
        // 0 means the connection was closed and -1 an error. Either way the run ends early, and
        // the shortfall shows in the printed received count.
        if (n <= 0) {
            break;
        }
        for (ssize_t i = 0; i < n; ++i) {
            // The cast is needed where char is signed: the pattern byte at offset 1 is 131, which
            // the buffer would hold as -125, and the two would compare as different.
            r.wrong += static_cast<std::uint8_t>(buffer[i]) !=
                       PatternByte(r.received + static_cast<std::uint64_t>(i));
        }
        r.received += static_cast<std::uint64_t>(n);
    }
    r.seconds = Seconds(std::chrono::steady_clock::now() - t0).count();
    r.cpu = bench::CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - cpu0;
    feeder.join();
    ::close(s);
    // Gives ser2net time to let go of the connection and the device, since the next run uses the
    // same ones.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return r;
}

// The name alone picks the protocol, so both TComm runs share the same settings and the same
// measuring.
Result ThroughComm(test::Ser2net& ser2net, const std::string& name, std::uint64_t total) {
    serial::PlainMainLoop loop;
    serial::TComm comm(loop);
    comm.SetCommName(name);
    comm.SetBaudRate(115200);
    comm.SetReadIntervalTimeout(20);
    // The pattern contains the XON and XOFF bytes, which must pass as plain data.
    comm.SetOutx_XonXoffFlow(false);
    comm.SetInx_XonXoffFlow(false);
    Result r;
    comm.OnReceiveData = [&](serial::TComm*, const std::uint8_t* buffer, std::uint16_t length) {
        for (std::uint16_t i = 0; i < length; ++i) {
            r.wrong += buffer[i] != PatternByte(r.received + i);
        }
        r.received += length;
    };
    comm.Open();
    // Waits for the link for at most 100 turns of 10 ms, about one second. It turns the loop
    // instead of sleeping, so that TComm can go on working on the connection meanwhile.
    for (int i = 0; i < 100 && !comm.Link().Up; ++i) {
        loop.RunFor(std::chrono::milliseconds(10));
    }
    loop.RunFor(std::chrono::milliseconds(200));
    ::tcflush(ser2net.Device().Master(), TCIOFLUSH);
    const double cpu0 = bench::CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    const auto t0 = std::chrono::steady_clock::now();
    std::thread feeder(Feed, ser2net.Device().Master(), total);
    // The limit keeps lost bytes from holding the wait for ever; after 600 s the run is reported
    // with what has arrived.
    loop.RunUntil([&] { return r.received >= total; }, std::chrono::seconds(600));
    r.seconds = Seconds(std::chrono::steady_clock::now() - t0).count();
    r.cpu = bench::CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
    feeder.join();
    // Closed while r still exists, because the receive handler refers to it and comm is destroyed
    // later than r.
    comm.Close();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return r;
}

// A reference of 0 marks the run that is itself the reference, and its ratio prints as 1.00.
// Otherwise 20 MB in 0.4 s is 50 MB/s, which against a reference of 100 gives 0.50. The 1e-9 floor
// keeps the CPU figure from dividing by zero when nothing arrived.
void Print(const char* what, const Result& r, double reference) {
    const double mb = static_cast<double>(r.received) / 1e6;
    std::printf("%-32s %7.1f MB/s (%.2f of the plain loop)  CPU %.4f s/MB  received %llu  wrong %llu\n", what,
                mb / r.seconds, reference > 0 ? mb / r.seconds / reference : 1.0, r.cpu / std::max(mb, 1e-9),
                static_cast<unsigned long long>(r.received), static_cast<unsigned long long>(r.wrong));
}

} // namespace

int main(int argc, char** argv) {
    const std::uint64_t total = (argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 20) * 1000 * 1000;
    test::Ser2net ser2net;
    if (!ser2net.Running()) {
        std::fprintf(stderr, "ser2net is not installed (tools/setup-deps.sh installs it)\n");
        return 1;
    }
    const std::string raw = ser2net.Raw();
    const int rawPort = std::atoi(raw.substr(raw.rfind(':') + 1).c_str());
    const Result plain = PlainSocket(ser2net, rawPort, total);
    const double reference = static_cast<double>(plain.received) / 1e6 / plain.seconds;
    std::printf("ser2net on loopback, a pty behind it, %llu MB\n",
                static_cast<unsigned long long>(total / 1000000));
    Print("plain socket read loop (raw TCP)", plain, 0);
    Print("TComm over raw TCP", ThroughComm(ser2net, ser2net.Raw(), total), reference);
    Print("TComm over RFC 2217", ThroughComm(ser2net, ser2net.Rfc2217(), total), reference);
    return 0;
}
