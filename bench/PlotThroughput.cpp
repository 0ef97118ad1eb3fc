// SPDX-License-Identifier: GPL-3.0-or-later
// The plot under its design load: 8 series at 1,000 lines a second through a
// pty into the real window (offscreen) with the plot open. Prints the longest
// event-loop stall, the frames drawn per second, memory and CPU, beside a
// plain read() loop on a pty fed the same way; then floods the plot until its
// ring is full, to show memory at its bound.
//
//   bench_plot [seconds]   (default 60; the design load is 600)

#include "bench/BenchSupport.h"
#include "bench/EventLoop.h"
#include "bench/StallProbe.h"
#include "terminal/window/Application.h"
#include "terminal/window/MainForm.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <malloc.h>
#include <string>
#include <thread>
#include <unistd.h>

using namespace lintrel;
using Seconds = std::chrono::duration<double>;
using bench::CpuSeconds;
using bench::Pty;
using bench::RssMegabytes;

namespace {

constexpr int kSeries = 8;

// Lines of eight readings, as a sensor board prints them: "21.503,40.12,...".
std::string Lines(int count) {
    std::string text;
    char field[32];
    for (int i = 0; i < count; ++i) {
        for (int s = 0; s < kSeries; ++s) {
            std::snprintf(field, sizeof field, "%s%.3f", s ? "," : "",
                          (s + 1) * 10 * std::sin(i * 0.01 * (s + 1)));
            text += field;
        }
        text += "\r\n";
    }
    return text;
}

// Writes `lines` lines, `rate` a second (0: as fast as the pty takes them).
void Feed(int master, std::uint64_t lines, double rate, std::atomic<double>& cpu) {
    bench::BlockingWrites(master);
    const double cpu0 = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    constexpr int kBlock = 10'000;
    const std::string block = Lines(kBlock);
    std::vector<std::size_t> starts{0};
    for (std::size_t at = 0; (at = block.find('\n', at)) != std::string::npos; ++at) {
        starts.push_back(at + 1);
    }
    const auto t0 = std::chrono::steady_clock::now();
    std::uint64_t sent = 0;
    while (sent < lines) {
        // Ten lines at a time when paced (every 10 ms at 1,000 a second).
        const std::uint64_t n = std::min<std::uint64_t>(rate > 0 ? 10 : 1000, lines - sent);
        if (rate > 0) {
            bench::PaceUntil(t0, sent, rate);
        }
        const std::size_t from = starts[sent % kBlock];
        const std::size_t last = (sent % kBlock) + n;
        const std::size_t to = last <= kBlock ? starts[last] : block.size();
        const std::uint64_t taken = last <= kBlock ? n : kBlock - sent % kBlock;
        bench::WriteAll(master, block.data() + from, to - from);
        sent += taken;
    }
    cpu = CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - cpu0;
}

struct Plain {
    double linesPerSecond = 0;
    double cpuShare = 0;
};

// A plain read() loop on a pty: how fast lines can come, and what reading them costs.
Plain PlainRead(std::uint64_t lines, double rate) {
    Pty pty;
    const int fd = ::open(pty.Path().c_str(), O_RDWR | O_NOCTTY);
    std::atomic<double> feederCpu{0};
    const double cpu0 = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    const auto t0 = std::chrono::steady_clock::now();
    std::thread feeder(Feed, pty.Master(), lines, rate, std::ref(feederCpu));
    std::uint64_t got = 0;
    char buffer[2048];
    while (got < lines) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        got += static_cast<std::uint64_t>(std::count(buffer, buffer + n, '\n'));
    }
    const double seconds = Seconds(std::chrono::steady_clock::now() - t0).count();
    feeder.join();
    ::close(fd);
    return {static_cast<double>(got) / seconds,
            (CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0 - feederCpu) / seconds};
}

struct Run {
    double linesPerSecond = 0;
    double stallMs = 0;
    double framesPerSecond = 0;
    double cpuShare = 0;
    double rssGrowth = 0; // MiB, the log's growth included
    double modelMiB = 0;  // the plot's samples
    std::uint64_t samples = 0, kept = 0;
};

// span 0: the plot stays closed.
Run Stream(std::uint64_t lines, double rate, int span) {
    Pty pty;
    terminal::TForm1 form;
    form.ComPort->setEditText(QString::fromStdString(pty.Path()));
    form.show();
    form.OpenPortClick();
    form.PlotClick();
    terminal::TPlotWindow& plot = *form.Plot();
    plot.Span->setValue(std::max(span, 1));
    if (span == 0) {
        plot.close();
    }
    QCoreApplication::processEvents();
    std::uint64_t lineCount = 0; // counted here, for when the plot is closed
    auto& comm = form.Comm1();
    comm.OnReceiveData = [&, inner = comm.OnReceiveData](serial::TComm* sender, const std::uint8_t* buffer,
                                                         std::uint16_t length) {
        lineCount += static_cast<std::uint64_t>(std::count(buffer, buffer + length, '\n'));
        inner(sender, buffer, length);
    };

    bench::StallProbe probe;
    probe.Start();
    ::malloc_trim(0);
    const double rss0 = RssMegabytes();
    const std::uint64_t frames0 = plot.View->Frames();
    std::atomic<double> feederCpu{0};
    const double cpu0 = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    std::thread feeder(Feed, pty.Master(), lines, rate, std::ref(feederCpu));
    const double seconds = bench::ProcessUntil([&] { return lineCount >= lines; }, 3600);
    feeder.join();
    probe.Stop();
    Run run;
    run.cpuShare = (CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0 - feederCpu) / seconds;
    run.linesPerSecond = static_cast<double>(lineCount) / seconds;
    run.stallMs = probe.LongestMs();
    run.framesPerSecond = static_cast<double>(plot.View->Frames() - frames0) / seconds;
    ::malloc_trim(0);
    run.rssGrowth = RssMegabytes() - rss0;
    run.samples = plot.Model().Total();
    run.kept = plot.Model().Count();
    run.modelMiB = static_cast<double>(plot.Model().MemoryBytes()) / (1024 * 1024);
    form.OpenPortClick();
    return run;
}

void Print(const char* name, const Run& r) {
    std::printf("%-44s %8.0f lines/s  stall %6.1f ms  %5.1f frames/s  CPU %5.1f %%  memory +%.0f MiB, "
                "plot's samples %.1f MiB (%llu samples, %llu kept)\n",
                name, r.linesPerSecond, r.stallMs, r.framesPerSecond, r.cpuShare * 100, r.rssGrowth,
                r.modelMiB, static_cast<unsigned long long>(r.samples),
                static_cast<unsigned long long>(r.kept));
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    terminal::TApplication app(argc, argv);
    const double seconds = argc > 1 ? std::strtod(argv[1], nullptr) : 60;
    const auto paced = static_cast<std::uint64_t>(seconds * 1000);

    // LINTREL_BENCH_ONLY=paced|all|flood runs one case.
    const QByteArray only = qgetenv("LINTREL_BENCH_ONLY");
    const auto wanted = [&only](const char* name) { return only.isEmpty() || only == name; };
    if (wanted("paced") || wanted("all")) {
        const Plain plain = PlainRead(std::min<std::uint64_t>(paced, 10'000), 1000);
        std::printf("plain read() loop on a pty, 1,000 lines/s of 8 values: CPU %.1f %%\n",
                    plain.cpuShare * 100);
    }
    if (wanted("paced")) {
        Print("plot closed, 1,000 lines/s (the window alone)", Stream(paced, 1000, 0));
        Print("plot open, 1,000 lines/s, last 1,000 in view", Stream(paced, 1000, 1000));
    }
    if (wanted("all")) {
        Print("plot open, 1,000 lines/s, every sample in view", Stream(paced, 1000, 10'000'000));
    }
    if (wanted("flood")) {
        // As fast as lines come, until the ring of a million samples is full and turning.
        const std::uint64_t lines = 1'200'000;
        const Plain plain = PlainRead(lines, 0);
        std::printf("plain read() loop on a pty, unpaced: %.0f lines/s\n", plain.linesPerSecond);
        const Run closed = Stream(lines, 0, 0);
        Print("plot closed, unpaced (the window alone)", closed);
        const Run flood = Stream(lines, 0, 10'000'000);
        Print("plot open, unpaced, every sample in view", flood);
        std::printf("unpaced: window alone / plain %.2f, plot open / plain %.2f; the plot's samples at the "
                    "ring's bound: %.0f B per sample of 8 series\n",
                    closed.linesPerSecond / plain.linesPerSecond, flood.linesPerSecond / plain.linesPerSecond,
                    flood.modelMiB * 1024 * 1024 / static_cast<double>(flood.kept));
    }
    std::printf("aims: no stall over 50 ms, at most one frame per display frame (60/s), memory bounded by "
                "the ring (1,000,000 samples a series)\n");
    return 0;
}
