// SPDX-License-Identifier: GPL-3.0-or-later
// Streams through a pty into the real window (offscreen) and prints what the
// receive log takes in, the longest event-loop stall, memory per byte of log
// and CPU at a paced 1 MB/s. The reference is the faster of two plain read()
// loops on the same pty with the same feeder (2,048-byte and 64 KiB reads),
// run in each round before the window's configurations; each figure is the
// median over the rounds, with its spread.
//
//   bench_window [megabytes]   (default 100; LINTREL_BENCH_ROUNDS rounds, default 5)
//
// With DISPLAY set, the window is then also measured on that X display (a
// child run of this program with LINTREL_BENCH_ONLY=display).
//
// LINTREL_BENCH_ONLY=save: Save Log of a log of that many megabytes, each
// kind, as the handler used to do it and in the background, side by side.

#include "bench/BenchSupport.h"
#include "bench/EventLoop.h"
#include "bench/MixedText.h"
#include "bench/StallProbe.h"
#include "terminal/log/LogFile.h"
#include "terminal/window/Application.h"
#include "terminal/window/MainForm.h"
#include "terminal/window/TerminalWindow.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <malloc.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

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
    bench::BlockingWrites(master);
    const double cpu0 = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    const std::string block = Pattern(80 * 1024, lines);
    const auto start = std::chrono::steady_clock::now();
    std::uint64_t sent = 0;
    while (sent < total) {
        std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(rate > 0 ? 10240 : block.size(), total - sent));
        if (rate > 0) {
            bench::PaceUntil(start, sent, rate);
        }
        bench::WriteAll(master, block.data(), n);
        sent += n;
    }
    cpu = CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - cpu0;
}

struct Plain {
    double rate = 0;        // MB/s
    double cpuShare = 0;    // of one core, the feeder's own CPU left out
    double feederShare = 0; // the feeder's CPU, of one core
};

Plain PlainRead(std::uint64_t total, double rate, std::size_t readSize) {
    Pty pty;
    const int fd = ::open(pty.Path().c_str(), O_RDWR | O_NOCTTY);
    std::atomic<double> cpu{0};
    const double cpu0 = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    const auto t0 = std::chrono::steady_clock::now();
    std::thread feeder(Feed, pty.Master(), total, Payload::Lines, rate, std::ref(cpu));
    std::uint64_t got = 0;
    std::vector<char> buffer(readSize);
    while (got < total) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n <= 0) {
            break;
        }
        got += static_cast<std::uint64_t>(n);
    }
    const double seconds = Seconds(std::chrono::steady_clock::now() - t0).count();
    feeder.join();
    const double used = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0 - cpu;
    ::close(fd);
    return {static_cast<double>(got) / 1e6 / seconds, used / seconds, cpu / seconds};
}

// The yardstick: the faster of the two plain loops.
Plain Reference(std::uint64_t total) {
    const Plain small = PlainRead(total, 0, 2048);
    const Plain large = PlainRead(total, 0, 64 * 1024);
    return small.rate >= large.rate ? small : large;
}

struct Run {
    double rate = 0;     // MB/s taken in
    double stallMs = 0;  // longest gap between 1 ms timer ticks
    double memory = 0;   // RSS growth per byte of log
    double cpuShare = 0; // of one core, the feeder's own CPU left out
    double guiShare = 0; // the GUI thread's part of it
    double logMB = 0;
    double feederShare = 0;
    std::uint64_t lost = 0;
};

// Opens each terminal on its pty, feeds every pty `total` bytes of `lines`
// at `rate` (0: as fast as they go) until the window has taken them all,
// and measures: the rate of all ports together, the longest stall (at full
// speed only: a 1 ms probe would cost CPU of its own), memory per byte of
// log, CPU without the feeders'. The ports are closed again.
Run Measure(const std::vector<terminal::TForm1*>& forms, const std::vector<std::unique_ptr<Pty>>& ptys,
            std::uint64_t total, Payload lines, double rate) {
    std::uint64_t received = 0;
    std::uint64_t log0 = 0;
    for (std::size_t i = 0; i < forms.size(); ++i) {
        terminal::TForm1& form = *forms[i];
        form.ComPort->setEditText(QString::fromStdString(ptys[i]->Path()));
        form.OpenPortClick();
        auto& comm = form.Comm1();
        comm.OnReceiveData = [&, inner = comm.OnReceiveData](
                                 serial::TComm* sender, const std::uint8_t* buffer, std::uint16_t length) {
            received += length;
            inner(sender, buffer, length);
        };
        log0 += form.RxMemo->Store().Size();
    }
    bench::StallProbe probe;
    if (rate == 0) {
        probe.Start();
    }
    ::malloc_trim(0);
    const double rss0 = RssMegabytes();
    const double cpu0 = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    const double gui0 = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    std::vector<std::atomic<double>> feederCpus(ptys.size());
    std::vector<std::thread> feeders;
    for (std::size_t i = 0; i < ptys.size(); ++i) {
        feeders.emplace_back(Feed, ptys[i]->Master(), total, lines, rate, std::ref(feederCpus[i]));
    }
    const std::uint64_t all = total * ptys.size();
    const double seconds = bench::ProcessUntil([&] { return received >= all; }, 600);
    double feederCpu = 0;
    for (std::size_t i = 0; i < feeders.size(); ++i) {
        feeders[i].join();
        feederCpu += feederCpus[i];
    }
    std::uint64_t log = 0;
    for (terminal::TForm1* form : forms) {
        form->RxMemo->FlushFrame();
        log += form->RxMemo->Store().Size();
    }
    QCoreApplication::processEvents();
    const double cpu = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0 - feederCpu;
    const double gui = CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - gui0;
    probe.Stop();

    Run run;
    run.rate = static_cast<double>(received) / 1e6 / seconds;
    run.stallMs = probe.LongestMs();
    const double logBytes = static_cast<double>(log - log0);
    run.logMB = logBytes / 1e6;
    ::malloc_trim(0);
    run.memory = (RssMegabytes() - rss0) * 1024 * 1024 / logBytes;
    run.cpuShare = cpu / seconds;
    run.guiShare = gui / seconds;
    run.feederShare = feederCpu / seconds;
    run.lost = all - received;
    for (terminal::TForm1* form : forms) {
        form->OpenPortClick();
    }
    return run;
}

Run Stream(std::uint64_t total, Payload lines, bool switches, double rate, bool autoSave = false,
           terminal::ViewOptions view = {}) {
    std::vector<std::unique_ptr<Pty>> ptys;
    ptys.push_back(std::make_unique<Pty>());
    terminal::TForm1 form;
    const QString saved = QDir::temp().filePath(QStringLiteral("lintrel-bench-autosave.txt"));
    if (autoSave) {
        QFile::remove(saved);
        form.AutoSaveInto(saved);
    }
    form.RxClock->setChecked(switches);
    form.ShowRxHex->setChecked(switches);
    form.HexToASCII->setChecked(switches);
    form.ViewBar->SetOptions(view);
    if (qEnvironmentVariableIsEmpty("LINTREL_BENCH_HIDDEN")) {
        form.show();
    }
    const Run run = Measure({&form}, ptys, total, lines, rate);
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

// The window of tabs with `ports` terminals side by side, each fed `total`
// bytes through a pty of its own at `rate` (0: as fast as they go).
Run StreamTabs(int ports, std::uint64_t total, double rate) {
    terminal::TForm1Services services = terminal::TForm1Services::System();
    services.SettingsFile.clear();
    terminal::TTerminalWindow window(services);
    std::vector<std::unique_ptr<Pty>> ptys;
    for (int i = 0; i < ports; ++i) {
        ptys.push_back(std::make_unique<Pty>());
        if (i > 0) {
            // Side by side, each drawn (a tab out of sight draws nothing), whatever the screen's room.
            terminal::TForm1* added = window.NewTerminal();
            window.SplitPane(window.PaneOf(added), added, Qt::Horizontal);
        }
    }
    window.show();
    return Measure(window.Terminals(), ptys, total, Payload::Lines, rate);
}

// Find in a log of `total` bytes, as the find bar runs it: a slice per turn of
// the event loop. The longest slice is what the window waits at most.
void FindInLog(std::uint64_t total, bool shown) {
    terminal::TForm1 form;
    // Off: the bytes as stored are searched; on: the text as shown.
    form.ViewBar->SetOptions(shown ? terminal::ViewOptions{true, true, false} : terminal::ViewOptions{});
    const std::string block = Pattern(1024 * 1024, Payload::Lines);
    for (std::uint64_t n = 0; n < total; n += block.size()) {
        form.Core().Received(block, std::chrono::system_clock::now());
    }
    form.Core().Received("the needle\r\n", std::chrono::system_clock::now());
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
    std::printf("find in a %.0f MB log%s: %zu match(es), all counted in %.2f s (%.0f MB/s), first at %.2f s, "
                "longest stall %.1f ms\n",
                static_cast<double>(form.RxMemo->Store().Size()) / 1e6, shown ? " (ANSI and UTF-8 on)" : "",
                form.FindBar->Matches().Matches().size(), seconds,
                static_cast<double>(form.RxMemo->Store().Size()) / 1e6 / seconds, first, probe.LongestMs());
}

// A view switch ticked over a long coloured log: how long until all of it is
// shown the new way, and the longest the window went unanswered meanwhile.
void RestyleLog(std::uint64_t total) {
    terminal::TForm1 form;
    form.ViewBar->SetOptions({});
    form.show();
    const std::string block = bench::MixedText(1024 * 1024);
    constexpr std::size_t kChunk = 2048;
    for (std::uint64_t fed = 0; fed < total;) {
        for (std::size_t at = 0; at < block.size() && fed < total; at += kChunk) {
            const std::string_view chunk = std::string_view(block).substr(at, kChunk);
            form.Core().Received(chunk, std::chrono::system_clock::now());
            fed += chunk.size();
        }
    }
    form.RxMemo->FlushFrame();
    QCoreApplication::processEvents();
    bench::StallProbe probe;
    probe.Start();
    form.ViewBar->Ansi->setChecked(true);
    form.ViewBar->Utf8->setChecked(true);
    while (form.Core().Log().Restyling()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    const double seconds = probe.Seconds();
    QCoreApplication::processEvents();
    std::printf(
        "ANSI and UTF-8 ticked over a %.0f MB coloured log: all of it shown anew in %.2f s (%.0f MB/s), "
        "longest stall %.1f ms (aim: about a second for 100 MB, no stall over 50 ms)\n",
        static_cast<double>(form.RxMemo->Store().Size()) / 1e6, seconds,
        static_cast<double>(form.RxMemo->Store().Size()) / 1e6 / seconds, probe.LongestMs());
}

// Save Log of a log of `total` bytes, of each kind, as it was (the file made
// and written in the button's handler) and as it is (in the background): the
// longest the event loop did not answer, and how long until the file was
// complete, in the same window one after the other. Then a keystroke in the
// log during the save, which has the save copy out what it still needs.
void SaveStalls(std::uint64_t total, int rounds) {
    terminal::TForm1Services services = terminal::TForm1Services::System();
    services.SettingsFile.clear(); // the user's settings stay as they are
    const QString path = QDir::temp().filePath(QStringLiteral("lintrel-bench-save.txt"));
    int filter = terminal::TForm1::SaveText;
    services.AskSaveFileName = [&](QWidget*, const QString&, const QStringList&, int& chosen) {
        chosen = filter;
        return path;
    };
    const terminal::LocaleSettings locale = services.Locale();
    terminal::TForm1 form(services);
    form.ViewBar->LineTimes->setChecked(true);
    // As the reader delivers it: 2 KB chunks, each line timed.
    const std::string pattern = Pattern(1024 * 1024, Payload::Lines);
    for (std::size_t at = 0; form.RxMemo->Store().Size() < total; at = (at + 2048) % pattern.size()) {
        const std::string_view chunk = std::string_view(pattern).substr(at, 2048);
        form.Core().Received(chunk, std::chrono::system_clock::now());
    }
    form.RxMemo->FlushFrame();
    QCoreApplication::processEvents();

    // The longest stall while `start` (run from the event loop) and what it set off run, until `done`.
    struct Measured {
        double stallMs, seconds;
    };
    const auto measure = [](const std::function<void()>& start, const std::function<bool()>& done) {
        bench::StallProbe probe;
        probe.Start();
        bench::ProcessUntil([&] { return probe.Seconds() > 0.02; }, 1); // the probe ticking first
        QElapsedTimer clock;
        bool started = false;
        QTimer::singleShot(0, [&] {
            clock.start();
            start();
            started = true;
        });
        bench::ProcessUntil([&] { return started && done(); }, 600);
        const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        const double end = probe.Seconds(); // the probe ticks again, so that a stall at the end counts
        bench::ProcessUntil([&] { return probe.Seconds() > end + 0.02; }, 1);
        probe.Stop();
        return Measured{probe.LongestMs(), seconds};
    };
    const std::string file = QFile::encodeName(path).toStdString();
    struct Kind {
        const char* name;
        int filter;
        std::function<std::string()> bytes; // as SaveLogClick made them before
    };
    struct Figures {
        bench::Figure oldStall, oldSeconds, newStall, newSeconds, ratio, typed, typedAtStart;
    };
    const Kind kinds[] = {
        {"text (*.txt)", terminal::TForm1::SaveText, [&] { return form.RxMemo->Bytes(); }},
        {"raw bytes", terminal::TForm1::SaveRaw, [&] { return form.Raw().Slice(0, form.Raw().Size()); }},
        {"log with times", terminal::TForm1::SaveWithTimes,
         [&] { return form.RxMemo->Times().TextWithTimes(form.RxMemo->Bytes(), locale); }},
    };
    Figures figures[std::size(kinds)];
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t i = 0; i < std::size(kinds); ++i) {
            const Kind& k = kinds[i];
            Figures& f = figures[i];
            const Measured before =
                measure([&] { terminal::SaveLogFile(file, k.bytes(), file); }, [] { return true; });
            const auto size = QFileInfo(path).size();
            filter = k.filter;
            const Measured now = measure([&] { form.SaveLog->click(); }, [&] { return !form.SavingLog(); });
            if (QFileInfo(path).size() != size) {
                std::printf("%s: the file has %lld bytes, %lld before\n", k.name,
                            static_cast<long long>(QFileInfo(path).size()), static_cast<long long>(size));
            }
            // Typing nothing at the caret, at the log's end: nothing saved is reached.
            const Measured typed = measure(
                [&] {
                    form.SaveLog->click();
                    QTimer::singleShot(0, [&] { form.RxMemo->InsertText(QString()); });
                },
                [&] { return !form.SavingLog(); });
            // ... and at its start: the log stays, but the save copies out the rest.
            const Measured typedAtStart = measure(
                [&] {
                    form.SaveLog->click();
                    QTimer::singleShot(0, [&] {
                        form.RxMemo->SetSelection(0, 0);
                        form.RxMemo->InsertText(QString());
                        form.RxMemo->FollowEnd();
                    });
                },
                [&] { return !form.SavingLog(); });
            f.oldStall.Add(before.stallMs);
            f.oldSeconds.Add(before.seconds);
            f.newStall.Add(now.stallMs);
            f.newSeconds.Add(now.seconds);
            f.ratio.Add(now.stallMs / before.stallMs);
            f.typed.Add(typed.stallMs);
            f.typedAtStart.Add(typedAtStart.stallMs);
        }
    }
    QFile::remove(path);
    std::printf("Save Log of a %.0f MB log, longest stall of the event loop (median of %d rounds); "
                "before: the file made and written in the handler\n",
                static_cast<double>(form.RxMemo->Store().Size()) / 1e6, rounds);
    for (std::size_t i = 0; i < std::size(kinds); ++i) {
        const Kind& k = kinds[i];
        const Figures& f = figures[i];
        std::printf("%-16s before %7.1f ms (file in %5.2f s)  now %6.1f ms (file in %5.2f s)  "
                    "now/before %.3f (%s)\n",
                    k.name, f.oldStall.Median(), f.oldSeconds.Median(), f.newStall.Median(),
                    f.newSeconds.Median(), f.ratio.Median(), f.ratio.Spread(1, "%.3f").c_str());
        std::printf(
            "%-16s a keystroke during the save: at the log's end %.1f ms, at its start (the rest copied "
            "out) %.1f ms\n",
            "", f.typed.Median(), f.typedAtStart.Median());
    }
}

// The line of one run (or of the medians of several), with its ratio to the reference.
void PrintRun(const char* name, const Run& r, double ofPlain) {
    std::printf(
        "%-34s %7.1f MB/s (%.2f of plain)  stall %6.1f ms  %5.2f B memory per B of log (%.0f MB log)  "
        "CPU %5.1f %% (GUI thread %4.1f %%)  lost %llu\n",
        name, r.rate, ofPlain, r.stallMs, r.memory, r.logMB, r.cpuShare * 100, r.guiShare * 100,
        static_cast<unsigned long long>(r.lost));
}

// One configuration of the window over the rounds, each run set against its round's reference.
struct Case {
    Case(const char* title, std::function<Run()> body, double least, std::uint64_t bytes = 0)
        : name(title), run(std::move(body)), aim(least), referenceBytes(bytes) {}
    const char* name;
    std::function<Run()> run;
    double aim;
    std::uint64_t referenceBytes; // a stream of this length has its own reference (0: the round's)
    bench::Figure rate, ratio, stall, memory, cpu, gui, feeder;
    double logMB = 0;
    std::uint64_t lost = 0;

    void Measure(double reference) {
        const Run r = run();
        rate.Add(r.rate);
        ratio.Add(r.rate / reference);
        stall.Add(r.stallMs);
        memory.Add(r.memory);
        cpu.Add(r.cpuShare);
        gui.Add(r.guiShare);
        feeder.Add(r.feederShare);
        logMB = r.logMB;
        lost += r.lost;
    }
    void Print() const {
        Run median;
        median.rate = rate.Median();
        median.stallMs = stall.Median();
        median.memory = memory.Median();
        median.cpuShare = cpu.Median();
        median.guiShare = gui.Median();
        median.logMB = logMB;
        median.lost = lost;
        PrintRun(name, median, ratio.Median());
        std::printf("%-34s   of plain: %s; aim at least %.2f%s; longest stall %.1f ms\n", "",
                    ratio.Spread().c_str(), aim, bench::FeederNote(feeder), stall.Max());
    }
};

// What the log store holds per byte at `megabytes`, the window's own rendering aside.
void LogMemory(std::uint64_t megabytes) {
    terminal::TForm1 form;
    const std::string block = Pattern(1024 * 1024, Payload::Lines);
    ::malloc_trim(0);
    const double rss0 = RssMegabytes();
    const std::uint64_t total = megabytes * 1000 * 1000;
    for (std::uint64_t n = 0; n < total; n += block.size()) {
        form.Core().Received(block, std::chrono::system_clock::now());
    }
    form.RxMemo->FlushFrame();
    QCoreApplication::processEvents();
    ::malloc_trim(0);
    const double bytes = static_cast<double>(form.RxMemo->Store().Size());
    std::printf("log of %.0f MB: %.3f B memory per B of log   (aim: at most 1.2)\n", bytes / 1e6,
                (RssMegabytes() - rss0) * 1024 * 1024 / bytes);
}

// What Clear Log gives back: the window's resident memory before a log of
// `total` bytes of coloured UTF-8 text (ANSI and UTF-8 on, a time on every
// line) grew, grown, and after Clear Log.
void ClearGivesBack(std::uint64_t total) {
    terminal::TForm1 form;
    form.ViewBar->SetOptions({true, true, false});
    form.ViewBar->LineTimes->setChecked(true);
    form.show();
    const std::string block = bench::MixedText(1024 * 1024);
    constexpr std::size_t kChunk = 4093; // odd: chunks cut sequences and characters
    // A first chunk and its clear: what the window takes once goes into "before".
    form.Core().Received(std::string_view(block.data(), kChunk), std::chrono::system_clock::now());
    form.RxMemo->FlushFrame();
    form.ClearLog->click();
    QCoreApplication::processEvents();
    ::malloc_trim(0);
    const double before = RssMegabytes();
    std::uint64_t fed = 0;
    for (std::uint64_t chunks = 0; fed < total; ++chunks) {
        const std::size_t at = static_cast<std::size_t>((chunks * kChunk) % block.size());
        const auto n =
            static_cast<std::uint16_t>(std::min<std::uint64_t>({kChunk, block.size() - at, total - fed}));
        form.Core().Received(std::string_view(block.data() + at, n), std::chrono::system_clock::now());
        fed += n;
        if (chunks % 64 == 0) {
            QCoreApplication::processEvents();
        }
    }
    form.RxMemo->FlushFrame();
    QCoreApplication::processEvents();
    const double grown = RssMegabytes();
    const double logMB = static_cast<double>(form.RxMemo->Store().Size()) / 1e6;
    QElapsedTimer clock;
    clock.start();
    form.ClearLog->click();
    const double clearMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    QCoreApplication::processEvents();
    const double cleared = RssMegabytes();
    std::printf(
        "Clear Log of a %.0f MB coloured log (ANSI, UTF-8, line times): RSS before %.1f MB, grown "
        "%.1f MB, after Clear Log %.1f MB (took %.0f ms); after / before %.2f   (aim: at most 1.10)\n",
        logMB, before, grown, cleared, clearMs, cleared / before);
}

// The window on the X display of DISPLAY, against the same yardstick.
int OnDisplay(std::uint64_t total, int rounds) {
    Case window{"on the X display, switches off", [total] { return Stream(total, Payload::Lines, false, 0); },
                0.9};
    bench::Figure reference;
    for (int round = 0; round < rounds; ++round) {
        const Plain plain = Reference(total);
        reference.Add(plain.rate);
        window.Measure(plain.rate);
    }
    std::printf("reference on the same pty (display run): %.1f MB/s median, %s\n", reference.Median(),
                reference.Spread(1, "%.1f").c_str());
    window.Print();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const QByteArray only = qgetenv("LINTREL_BENCH_ONLY");
    const bool display = only == "display";
    if (display && qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::printf("the display run needs DISPLAY (an X server such as Xvfb)\n");
        return 1;
    }
    if (!display) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    } else {
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
    terminal::TApplication app(argc, argv);
    const std::uint64_t megabytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100;
    const std::uint64_t total = megabytes * 1000 * 1000;
    const int rounds = bench::Rounds();
    if (display) {
        return OnDisplay(total, rounds);
    }

    // LINTREL_BENCH_ONLY=off|on|autosave|ansi|find|restyle|nobreak|paced|save|memory|clear|display runs one
    // case.
    const auto wanted = [&only](const char* name) { return only.isEmpty() || only == name; };
    std::vector<Case> cases;
    if (wanted("off")) {
        cases.emplace_back(
            "full speed, switches off", [total] { return Stream(total, Payload::Lines, false, 0); }, 0.95);
    }
    if (wanted("on")) {
        cases.emplace_back(
            "full speed, all switches on", [total] { return Stream(total, Payload::Lines, true, 0); }, 0.5);
    }
    if (wanted("autosave")) {
        cases.emplace_back(
            "full speed, Auto Save on", [total] { return Stream(total, Payload::Lines, false, 0, true); },
            0.85);
    }
    if (wanted("nobreak")) {
        cases.emplace_back(
            // Against plain loops of the same 10 MB: fixed costs weigh the same on both.
            "10 MB with no line break", [] { return Stream(10 * 1000 * 1000, Payload::NoBreak, false, 0); },
            0.85, 10 * 1000 * 1000);
    }
    bench::Figure reference;
    bench::Figure referenceFeeder;
    if (!cases.empty() || wanted("ansi")) {
        std::printf(
            "%llu MB through a pty, %d rounds: the plain loops, then each configuration of the window\n",
            static_cast<unsigned long long>(megabytes), rounds);
        for (int round = 0; round < (cases.empty() ? 1 : rounds); ++round) {
            const Plain plain = Reference(total);
            reference.Add(plain.rate);
            referenceFeeder.Add(plain.feederShare);
            for (Case& c : cases) {
                c.Measure(c.referenceBytes == 0 ? plain.rate : Reference(c.referenceBytes).rate);
            }
        }
        std::printf(
            "plain read() loop on a pty: %.1f MB/s   (the faster of 2,048-byte and 64 KiB reads, median; "
            "%s)%s\n",
            reference.Median(), reference.Spread(1, "%.1f").c_str(), bench::FeederNote(referenceFeeder));
        for (const Case& c : cases) {
            c.Print();
        }
    }
    const double plain = reference.Median();
    if (wanted("ansi")) {
        // The same stream with the view's switches off, then on: the cost of showing colours.
        const Run off = Stream(total, Payload::Coloured, false, 0);
        PrintRun("coloured log, switches off", off, off.rate / plain);
        const Run on = Stream(total, Payload::Coloured, false, 0, false, {true, true, false});
        PrintRun("coloured log, ANSI and UTF-8 on", on, on.rate / plain);
        std::printf("ANSI on / off: %.2f (aim: at least 0.5, no stall over 50 ms)\n", on.rate / off.rate);
    }
    if (wanted("find")) {
        FindInLog(total, false);
        FindInLog(total, true);
    }
    if (wanted("restyle")) {
        RestyleLog(total);
    }
    if (wanted("paced")) {
        const std::uint64_t paced = 5 * 1000 * 1000;
        Case off{"1 MB/s paced, switches off (5 s)",
                 [paced] { return Stream(paced, Payload::Lines, false, 1e6); }, 0};
        Case saving{"1 MB/s paced, Auto Save on (5 s)",
                    [paced] { return Stream(paced, Payload::Lines, false, 1e6, true); }, 0};
        bench::Figure plainCpu;
        for (int round = 0; round < rounds; ++round) {
            plainCpu.Add(PlainRead(paced, 1e6, 2048).cpuShare);
            off.Measure(1);
            saving.Measure(1);
        }
        std::printf("plain read() loop at 1 MB/s: CPU %.1f %%   (median; %s)\n", plainCpu.Median() * 100,
                    plainCpu.Spread(100, "%.1f").c_str());
        for (const Case* c : {&off, &saving}) {
            std::printf("%-34s %7.1f MB/s  CPU %5.1f %% (GUI thread %4.1f %%)  %5.2f B memory per B of log  "
                        "lost %llu   (CPU %s; aim: at most 2.5 %%)\n",
                        c->name, c->rate.Median(), c->cpu.Median() * 100, c->gui.Median() * 100,
                        c->memory.Median(), static_cast<unsigned long long>(c->lost),
                        c->cpu.Spread(100, "%.1f").c_str());
        }
    }
    if (wanted("ports")) {
        // One window of tabs: one port, then two side by side, at full speed
        // (every port as fast as it goes; the rate is all ports' bytes
        // together) and paced at 1 MB/s each.
        const std::uint64_t paced = 5 * 1000 * 1000;
        Case one{"tabs: 1 port, full speed", [total] { return StreamTabs(1, total, 0); }, 0};
        Case two{"tabs: 2 ports, full speed", [total] { return StreamTabs(2, total / 2, 0); }, 0};
        Case onePaced{"tabs: 1 port at 1 MB/s (5 s)", [paced] { return StreamTabs(1, paced, 1e6); }, 0};
        Case twoPaced{"tabs: 2 ports at 1 MB/s each (5 s)", [paced] { return StreamTabs(2, paced, 1e6); }, 0};
        bench::Figure plainRate;
        for (int round = 0; round < rounds; ++round) {
            const Plain p = Reference(total);
            plainRate.Add(p.rate);
            for (Case* c : {&one, &two}) {
                c->Measure(p.rate);
            }
            onePaced.Measure(1);
            twoPaced.Measure(1);
        }
        std::printf("plain read() loop on a pty: %.1f MB/s   (median; %s)\n", plainRate.Median(),
                    plainRate.Spread(1, "%.1f").c_str());
        for (const Case* c : {&one, &two, &onePaced, &twoPaced}) {
            std::printf(
                "%-36s %7.1f MB/s  stall %6.1f ms  CPU %5.1f %% (GUI thread %4.1f %%)  %5.2f B memory "
                "per B of log  lost %llu   (CPU %s)\n",
                c->name, c->rate.Median(), c->stall.Median(), c->cpu.Median() * 100, c->gui.Median() * 100,
                c->memory.Median(), static_cast<unsigned long long>(c->lost),
                c->cpu.Spread(100, "%.1f").c_str());
        }
        std::printf("two ports against one: full speed %.2f of the rate, at 1 MB/s each %.2f of the CPU "
                    "(aim: at most 2)\n",
                    two.rate.Median() / one.rate.Median(), twoPaced.cpu.Median() / onePaced.cpu.Median());
    }
    if (wanted("save")) {
        SaveStalls(total, rounds);
    }
    if (wanted("memory")) {
        LogMemory(100);
        LogMemory(1000);
    }
    if (wanted("clear")) {
        ClearGivesBack(total);
    }
    std::printf(
        "aims: switches off at least 0.95 of plain, all switches 0.5, Auto Save 0.85, no line break 0.85; "
        "no stall over 50 ms; at most 1.2 B per B of log; at most 2.5 %% CPU at 1 MB/s; after Clear Log at "
        "most 1.10 of the memory before\n");
    if (only.isEmpty()) {
        std::fflush(stdout);
        if (qEnvironmentVariableIsEmpty("DISPLAY")) {
            std::printf("on an X display: not measured (DISPLAY is not set; bench/on-display.sh runs it "
                        "under Xvfb)\n");
        } else {
            qputenv("LINTREL_BENCH_ONLY", "display");
            QProcess child;
            child.setProcessChannelMode(QProcess::ForwardedChannels);
            child.start(QCoreApplication::applicationFilePath(), {QString::number(megabytes)});
            child.waitForFinished(-1);
        }
    }
    return 0;
}
