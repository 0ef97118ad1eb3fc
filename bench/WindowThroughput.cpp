// SPDX-License-Identifier: GPL-3.0-or-later
// Streams through a pty into the real window (offscreen) and prints what the
// receive log takes in, the longest event-loop stall, memory per byte of log
// and CPU at a paced 1 MB/s, with a plain read() loop on a pty as the reference.
//
//   bench_window [megabytes]   (default 100)

#include "bench/BenchSupport.h"
#include "bench/StallProbe.h"
#include "terminal/window/Application.h"
#include "terminal/window/MainForm.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <malloc.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>

using namespace lintrel;
using Seconds = std::chrono::duration<double>;

using bench::CpuSeconds;
using bench::Pty;
using bench::RssMegabytes;

namespace {

enum class Payload { Lines, NoBreak, Coloured };

// 78 printable characters and CR LF, or a stream with no line break at all,
// or log lines each coloured by escape sequences as ESP-IDF sends them.
std::string Pattern(std::size_t size, Payload payload) {
    const bool lines = payload == Payload::Lines;
    if (payload == Payload::Coloured) {
        const std::string kinds[] = {"\x1b[0;32mI (", "\x1b[0;33mW (", "\x1b[0;31mE (",
                                     "\x1b[1;38;5;208mD ("};
        std::string text;
        for (std::size_t i = 0; text.size() < size; ++i) {
            text += kinds[i % 4] + std::to_string(i) + ") wifi: station connected, rssi -" +
                    std::to_string(i % 90) + " \x1b[1mdBm\x1b[22m, channel 6\x1b[0m\r\n";
        }
        text.resize(size);
        return text;
    }
    std::string text(size, ' ');
    for (std::size_t i = 0; i < size; ++i) {
        text[i] = static_cast<char>('!' + (i * 7) % 90);
        if (lines && i % 80 == 78) {
            text[i] = '\r';
        } else if (lines && i % 80 == 79) {
            text[i] = '\n';
        }
    }
    return text;
}

// Writes `total` bytes of the pattern; paced: at `rate` bytes a second.
void Feed(int master, std::uint64_t total, Payload lines, double rate, std::atomic<double>& cpu) {
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) & ~O_NONBLOCK); // block rather than spin when full
    const double cpu0 = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    const std::string block = Pattern(80 * 1024, lines);
    const auto start = std::chrono::steady_clock::now();
    std::uint64_t sent = 0;
    while (sent < total) {
        std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(rate > 0 ? 10240 : block.size(), total - sent));
        if (rate > 0) {
            const auto due = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                         Seconds(static_cast<double>(sent) / rate));
            std::this_thread::sleep_until(due);
        }
        std::size_t done = 0;
        while (done < n) {
            const ssize_t w = ::write(master, block.data() + done, n - done);
            if (w > 0) {
                done += static_cast<std::size_t>(w);
            }
        }
        sent += n;
    }
    cpu = CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - cpu0;
}

// The plain loop's rate in MB/s, and its CPU share of a core (the feeder's own left out).
std::pair<double, double> PlainRead(std::uint64_t total, double rate) {
    Pty pty;
    const int fd = ::open(pty.Path().c_str(), O_RDWR | O_NOCTTY);
    std::atomic<double> cpu{0};
    const double cpu0 = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    const auto t0 = std::chrono::steady_clock::now();
    std::thread feeder(Feed, pty.Master(), total, Payload::Lines, rate, std::ref(cpu));
    std::uint64_t got = 0;
    char buffer[2048];
    while (got < total) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        got += static_cast<std::uint64_t>(n);
    }
    const double seconds = Seconds(std::chrono::steady_clock::now() - t0).count();
    feeder.join();
    const double used = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0 - cpu;
    ::close(fd);
    return {static_cast<double>(got) / 1e6 / seconds, used / seconds};
}

struct Run {
    double rate = 0;     // MB/s taken in
    double stallMs = 0;  // longest gap between 1 ms timer ticks
    double memory = 0;   // RSS growth per byte of log
    double cpuShare = 0; // of one core, the feeder's own CPU left out
    double guiShare = 0; // the GUI thread's part of it
    double logMB = 0;
    std::uint64_t lost = 0;
};

Run Stream(std::uint64_t total, Payload lines, bool switches, double rate, bool autoSave = false,
           terminal::ViewOptions view = {}) {
    Pty pty;
    terminal::TForm1 form;
    const QString saved = QDir::temp().filePath(QStringLiteral("lintrel-bench-autosave.txt"));
    if (autoSave) {
        QFile::remove(saved);
        form.AutoSaveInto(saved);
    }
    form.ComPort->setEditText(QString::fromStdString(pty.Path()));
    form.RxClock->setChecked(switches);
    form.ShowRxHex->setChecked(switches);
    form.HexToASCII->setChecked(switches);
    form.ViewBar->SetOptions(view);
    if (qEnvironmentVariableIsEmpty("LINTREL_BENCH_HIDDEN")) {
        form.show();
    }
    std::uint64_t received = 0;
    form.OpenPortClick();
    auto& comm = form.Comm1();
    comm.OnReceiveData = [&](serial::TComm* sender, const std::uint8_t* buffer, std::uint16_t length) {
        received += length;
        form.Comm1ReceiveData(sender, buffer, length);
    };

    bench::StallProbe probe;
    if (rate == 0) { // a 1 ms probe would cost CPU of its own
        probe.Start();
    }

    ::malloc_trim(0);
    const double rss0 = RssMegabytes();
    const std::uint64_t log0 = form.RxMemo->Store().Size();
    std::atomic<double> feederCpu{0};
    const double cpu0 = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    const double gui0 = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    const auto t0 = std::chrono::steady_clock::now();
    std::thread feeder(Feed, pty.Master(), total, lines, rate, std::ref(feederCpu));
    while (received < total) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        if (Seconds(std::chrono::steady_clock::now() - t0).count() > 600) {
            break;
        }
    }
    const double seconds = Seconds(std::chrono::steady_clock::now() - t0).count();
    feeder.join();
    form.RxMemo->FlushFrame();
    QCoreApplication::processEvents();
    const double cpu = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0 - feederCpu;
    const double gui = CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - gui0;
    probe.Stop();

    Run run;
    run.rate = static_cast<double>(received) / 1e6 / seconds;
    run.stallMs = probe.LongestMs();
    const double logBytes = static_cast<double>(form.RxMemo->Store().Size() - log0);
    run.logMB = logBytes / 1e6;
    ::malloc_trim(0);
    run.memory = (RssMegabytes() - rss0) * 1024 * 1024 / logBytes;
    run.cpuShare = cpu / seconds;
    run.guiShare = gui / seconds;
    run.lost = total - received;
    form.OpenPortClick();
    if (autoSave) {
        form.AutoSave->click(); // completes the file
        const auto size = static_cast<std::uint64_t>(QFileInfo(saved).size());
        if (size != form.RxMemo->Store().Size()) {
            std::printf("Auto Save file: %llu bytes, log %llu\n", static_cast<unsigned long long>(size),
                        static_cast<unsigned long long>(form.RxMemo->Store().Size()));
        }
        QFile::remove(saved);
    }
    return run;
}

// Find in a log of `total` bytes, as the find bar runs it: a slice per turn of
// the event loop. The longest slice is what the window waits at most.
void FindInLog(std::uint64_t total) {
    terminal::TForm1 form;
    const std::string block = Pattern(1024 * 1024, Payload::Lines);
    for (std::uint64_t n = 0; n < total; n += block.size()) {
        form.RxMemo->Append(block);
    }
    form.RxMemo->Append("the needle\r\n");
    form.RxMemo->FlushFrame();
    form.FindBar->Open();
    double first = -1;
    bench::StallProbe probe([&](qint64 now) {
        if (first < 0 && !form.FindBar->Matches().Matches().empty()) {
            first = static_cast<double>(now) / 1e9;
        }
    });
    probe.Start();
    form.FindBar->Pattern->setText(QStringLiteral("NEEDLE"));
    while (form.FindBar->Searching()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    const double seconds = probe.Seconds();
    std::printf("find in a %.0f MB log: %zu match(es), all counted in %.2f s (%.0f MB/s), first at %.2f s, "
                "longest stall %.1f ms\n",
                static_cast<double>(form.RxMemo->Store().Size()) / 1e6,
                form.FindBar->Matches().Matches().size(), seconds,
                static_cast<double>(form.RxMemo->Store().Size()) / 1e6 / seconds, first, probe.LongestMs());
}

void Print(const char* name, const Run& r, double plain) {
    std::printf(
        "%-34s %7.1f MB/s (%.2f of plain)  stall %6.1f ms  %5.2f B memory per B of log (%.0f MB log)  "
        "CPU %5.1f %% (GUI thread %4.1f %%)  lost %llu\n",
        name, r.rate, r.rate / plain, r.stallMs, r.memory, r.logMB, r.cpuShare * 100, r.guiShare * 100,
        static_cast<unsigned long long>(r.lost));
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    terminal::TApplication app(argc, argv);
    const std::uint64_t megabytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100;
    const std::uint64_t total = megabytes * 1000 * 1000;

    // LINTREL_BENCH_ONLY=off|on|autosave|ansi|find|nobreak|paced runs one case.
    const QByteArray only = qgetenv("LINTREL_BENCH_ONLY");
    const auto wanted = [&only](const char* name) { return only.isEmpty() || only == name; };
    const double plain = only == "paced" ? 1 : PlainRead(total, 0).first;
    std::printf("plain read() loop on a pty: %.1f MB/s\n", plain);
    if (wanted("off")) {
        Print("full speed, switches off", Stream(total, Payload::Lines, false, 0), plain);
    }
    if (wanted("on")) {
        Print("full speed, all switches on", Stream(total, Payload::Lines, true, 0), plain);
    }
    if (wanted("autosave")) {
        Print("full speed, Auto Save on", Stream(total, Payload::Lines, false, 0, true), plain);
    }
    if (wanted("ansi")) {
        // The same stream with the view's switches off, then on: the cost of showing colours.
        const Run off = Stream(total, Payload::Coloured, false, 0);
        Print("coloured log, switches off", off, plain);
        const Run on = Stream(total, Payload::Coloured, false, 0, false, {true, true, false});
        Print("coloured log, ANSI and UTF-8 on", on, plain);
        std::printf("ANSI on / off: %.2f (aim: at least 0.5, no stall over 50 ms)\n", on.rate / off.rate);
    }
    if (wanted("find")) {
        FindInLog(total);
    }
    if (wanted("nobreak")) {
        Print("10 MB with no line break", Stream(10 * 1000 * 1000, Payload::NoBreak, false, 0), plain);
    }
    if (wanted("paced")) {
        const double plainCpu = PlainRead(5 * 1000 * 1000, 1e6).second;
        std::printf("plain read() loop at 1 MB/s: CPU %.1f %%\n", plainCpu * 100);
        Print("1 MB/s paced, switches off (5 s)", Stream(5 * 1000 * 1000, Payload::Lines, false, 1e6), plain);
        Print("1 MB/s paced, Auto Save on (5 s)", Stream(5 * 1000 * 1000, Payload::Lines, false, 1e6, true),
              plain);
    }
    std::printf("aims: at least 0.4 of plain, no stall over 50 ms, at most 2 B per B of log, under 5 %% CPU "
                "at 1 MB/s\n");
    return 0;
}
