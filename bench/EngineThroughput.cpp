// SPDX-License-Identifier: GPL-3.0-or-later
// Pushes a stream through a pty as fast as it goes, into two plain read()
// loops (2,048-byte and 64 KiB reads) and into TComm, in interleaved rounds,
// and prints throughput, CPU per MB, notifications per second, bytes lost and
// TComm's rate against the faster plain loop of the same round (the median
// over the rounds, and its spread).
//
//   bench_engine [megabytes]   (default 100; LINTREL_BENCH_ROUNDS rounds, default 5)

#include "bench/BenchSupport.h"
#include "serial/Comm.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace lintrel::serial;
using Seconds = std::chrono::duration<double>;

using lintrel::bench::CpuSeconds;
using lintrel::bench::Pty;

namespace {

// Times three readers of one generated stream and checks every byte they deliver. Feed writes
// PatternByte of each stream offset from its own thread, and the reader computes the same byte
// from its running count, so no copy of the stream is needed. The shifted term changes the pattern
// every 2,048 bytes: offset 0 gives 0 and offset 2,048 gives 1, so a dropped 2,048-byte chunk
// makes the bytes after it mismatch. Each run yields a Result, which main folds into Figures and
// into a ratio per round before printing.
std::uint8_t PatternByte(std::uint64_t i) {
    return static_cast<std::uint8_t>((i * 131) ^ (i >> 11));
}

// Writes `total` pattern bytes to the master; returns its own CPU seconds.
void Feed(int master, std::uint64_t total, std::atomic<double>& cpu) {
    lintrel::bench::BlockingWrites(master);
    // The thread clock stands still while a write blocks, so this measures generating and writing
    // the pattern, not waiting for the reader.
    const double start = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    std::uint8_t block[16384];
    std::uint64_t sent = 0;
    while (sent < total) {
        // The last block may be shorter: 100,000,000 bytes are 6,103 full blocks of 16,384 and one
        // of 8,448.
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof block, total - sent));
        for (std::size_t i = 0; i < n; ++i) {
            block[i] = PatternByte(sent + i);
        }
        lintrel::bench::WriteAll(master, block, n);
        sent += n;
    }
    // Stored as the thread's last act, so the value is complete only after the feeder has been
    // joined.
    cpu = CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - start;
}

struct Result {
    double seconds = 0;
    double feederCpu = 0;
    double cpu = 0; // the receiving side only: process CPU less the feeder's
    std::uint64_t received = 0;
    std::uint64_t wrong = 0;
    // Counts successful read() calls in RunPlain and OnReceiveData calls in RunEngine; both are
    // printed as notifications.
    std::uint64_t chunks = 0;
};

Result RunPlain(std::uint64_t total, std::size_t readSize) {
    Pty pty;
    const int fd = ::open(pty.Path().c_str(), O_RDWR | O_NOCTTY);
    Result r;
    std::atomic<double> feederCpu{0};
    // Both clocks start before the feeder thread is created, so its start-up falls inside the
    // measured time.
    const double cpu0 = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    const auto t0 = std::chrono::steady_clock::now();
    std::thread feeder(Feed, pty.Master(), total, std::ref(feederCpu));
    std::vector<std::uint8_t> buffer(readSize);
    while (r.received < total) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n <= 0) {
            break;
        }
        // The check costs CPU on the reading side, and RunEngine does the same check per byte, so
        // both sides of the comparison carry that load.
        for (ssize_t i = 0; i < n; ++i) {
            r.wrong += buffer[i] != PatternByte(r.received + static_cast<std::uint64_t>(i));
        }
        r.received += static_cast<std::uint64_t>(n);
        ++r.chunks;
    }
    // Elapsed time is taken before the join, so waiting for the feeder to finish does not count
    // against the reader.
    r.seconds = Seconds(std::chrono::steady_clock::now() - t0).count();
    feeder.join();
    // The process clock covers both threads: 3.0 s in all with 1.0 s in the feeder leaves 2.0 s
    // for reading. The join above must come first, or feederCpu could still be 0.
    r.cpu = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0 - feederCpu;
    r.feederCpu = feederCpu;
    ::close(fd);
    return r;
}

Result RunEngine(std::uint64_t total) {
    Pty pty;
    PlainMainLoop loop;
    TComm comm(loop);
    comm.SetCommName(pty.Path());
    // The pattern runs through all 256 byte values, 0x11 and 0x13 (XON and XOFF) among them. With
    // software flow control on, those data bytes could be taken as control characters.
    comm.SetTxContinueOnXoff(false);
    comm.SetOutx_XonXoffFlow(false);
    comm.SetInx_XonXoffFlow(false);
    comm.SetRtsControl(TRtsControl::RtsDisable);
    comm.SetReadIntervalTimeout(20);
    Result r;
    bool hangup = false;
    // The handlers change r and hangup without a lock, and RunUntil's condition reads them, so
    // they rely on being called on the thread that turns the loop. They are set before Open() so
    // that no early data goes uncounted.
    comm.OnReceiveData = [&](TComm*, const std::uint8_t* buffer, std::uint16_t length) {
        for (std::uint16_t i = 0; i < length; ++i) {
            r.wrong += buffer[i] != PatternByte(r.received + i);
        }
        r.received += length;
        ++r.chunks;
    };
    comm.OnRequestHangup = [&](TComm*) { hangup = true; };
    comm.Open();
    std::atomic<double> feederCpu{0};
    const double cpu0 = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    const auto t0 = std::chrono::steady_clock::now();
    std::thread feeder(Feed, pty.Master(), total, std::ref(feederCpu));
    // Three things end the wait: all bytes in, a hangup, or ten minutes. After either of the last
    // two, received may be short of total, and Figures counts the gap as lost.
    loop.RunUntil([&] { return r.received >= total || hangup; }, std::chrono::minutes(10));
    r.seconds = Seconds(std::chrono::steady_clock::now() - t0).count();
    feeder.join();
    r.cpu = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0 - feederCpu;
    r.feederCpu = feederCpu;
    // comm is declared before r and hangup and so is destroyed after them. Closing here ends the
    // traffic while the variables its handlers refer to still exist.
    comm.Close();
    return r;
}

// One way of reading, over the rounds.
struct Figures {
    lintrel::bench::Figure rate, cpuPerMB, notifications, feederShare;
    std::uint64_t lost = 0;
    std::uint64_t wrong = 0;
    void Add(const Result& r, std::uint64_t total) {
        // Megabytes are decimal, as in main: 100,000,000 bytes in 0.5 s give 200 MB/s.
        const double mb = static_cast<double>(r.received) / 1e6;
        rate.Add(mb / r.seconds);
        cpuPerMB.Add(r.cpu / mb);
        notifications.Add(static_cast<double>(r.chunks) / r.seconds);
        feederShare.Add(r.feederCpu / r.seconds);
        // Loss and wrong bytes are summed, not reduced to a median, so one bad round among five
        // still shows.
        lost += total - r.received;
        wrong += r.wrong;
    }
};

void Print(const char* name, const Figures& f) {
    std::printf("%-34s %8.1f MB/s  %7.4f CPU s/MB  %9.0f notifications/s  lost %llu  wrong %llu  (medians; "
                "rate %s; feeder CPU %.0f %%)%s\n",
                name, f.rate.Median(), f.cpuPerMB.Median(), f.notifications.Median(),
                static_cast<unsigned long long>(f.lost), static_cast<unsigned long long>(f.wrong),
                f.rate.Spread(1, "%.1f").c_str(), f.feederShare.Median() * 100,
                lintrel::bench::FeederNote(f.feederShare));
}

} // namespace

int main(int argc, char** argv) {
    const std::uint64_t megabytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100;
    const std::uint64_t total = megabytes * 1000 * 1000;
    const int rounds = lintrel::bench::Rounds();
    std::printf("%llu MB through a pty, %d rounds: plain read() loops with 2,048-byte and 64 KiB reads, then "
                "TComm (2,048-byte chunks)\n",
                static_cast<unsigned long long>(megabytes), rounds);
    Figures small;
    Figures large;
    Figures engine;
    lintrel::bench::Figure ratio;
    lintrel::bench::Figure reference;
    for (int round = 0; round < rounds; ++round) {
        const Result a = RunPlain(total, 2048);
        const Result b = RunPlain(total, 64 * 1024);
        const Result e = RunEngine(total);
        small.Add(a, total);
        large.Add(b, total);
        engine.Add(e, total);
        // TComm is held against the better plain loop: with 180 and 200 MB/s for the plain loops
        // and 190 for TComm, the round's ratio is 190 / 200 = 0.95. Dividing within the round lets
        // a slowdown that hits all three runs largely cancel out.
        const double best = std::max(static_cast<double>(a.received) / a.seconds,
                                     static_cast<double>(b.received) / b.seconds);
        reference.Add(best / 1e6);
        ratio.Add(static_cast<double>(e.received) / e.seconds / best);
    }
    Print("plain read() loop, 2,048-byte reads", small);
    Print("plain read() loop, 64 KiB reads", large);
    Print("TComm", engine);
    std::printf("reference (the faster plain loop of each round): %.1f MB/s median, %s\n", reference.Median(),
                reference.Spread(1, "%.1f").c_str());
    std::printf("TComm / plain throughput: %.2f   (aim: at least 0.95)   %s\n", ratio.Median(),
                ratio.Spread().c_str());
    std::printf("TComm CPU per MB: %.4f s   (aim: under 0.01; plain 2,048-byte loop %.4f s)\n",
                engine.cpuPerMB.Median(), small.cpuPerMB.Median());
    // Only TComm's lost or wrong bytes make the exit code 1; missing the printed speed aims does
    // not.
    return engine.lost == 0 && engine.wrong == 0 ? 0 : 1;
}
