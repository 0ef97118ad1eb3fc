// SPDX-License-Identifier: GPL-3.0-or-later
// Sends a file from the real window (offscreen) through a pty and prints the
// rate, the longest event-loop stall while it goes, how much memory grew,
// and whether every byte arrived unchanged; with a plain write() loop of
// the same file into a pty as the reference.
//
//   bench_send [megabytes]   (default 100)

#include "bench/BenchSupport.h"
#include "bench/StallProbe.h"
#include "terminal/window/Application.h"
#include "terminal/window/MainForm.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <malloc.h>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>

using namespace lintrel;
using Seconds = std::chrono::duration<double>;
using bench::Pty;
using bench::RssMegabytes;

namespace {

// Times one patterned file through two routes and compares them. The file is written to the temp
// folder, then sent once by a bare write loop and once by the window's own send command, each into
// a fresh pty. In both cases a reader thread on the master side drains the bytes and checks them
// against the pattern by position, so the file is never read back for comparison. The main thread
// runs the window's event loop during the second send and joins the reader before its error count
// is printed.
char ByteAt(std::uint64_t i) {
    // The first term alone repeats every 256 bytes; the division shifts it by one every 4093, so a
    // lost 4096-byte chunk shows. Bytes 0 and 256 are both 0, but byte 4352 (17 * 256) is 1.
    return static_cast<char>((i * 31 + i / 4093) & 0xFF);
}

// The far end: reads until `total` bytes came (or it gives up), checking each one.
struct FarEnd {
    FarEnd(int fd, std::uint64_t total)
        : thread([this, fd, total] {
              std::string buffer(1 << 16, '\0');
              // With the 100 ms poll timeout below, this limit ends the thread even when bytes are
              // missing, so join() returns.
              const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(10);
              while (got < total && std::chrono::steady_clock::now() < limit) {
                  pollfd p{fd, POLLIN, 0};
                  if (::poll(&p, 1, 100) <= 0) {
                      continue;
                  }
                  const ssize_t n = ::read(fd, buffer.data(), buffer.size());
                  for (ssize_t i = 0; i < n; ++i) {
                      // got still holds the count before this read, so got + i is the byte's place
                      // in the whole stream. One lost byte therefore shifts the check for all that
                      // follow.
                      wrong +=
                          buffer[static_cast<std::size_t>(i)] != ByteAt(got + static_cast<std::uint64_t>(i))
                              ? 1
                              : 0;
                  }
                  if (n > 0) {
                      got += static_cast<std::uint64_t>(n);
                  }
              }
          }) {}
    // Atomic because the main thread polls it during the transfer; wrong is plain and may be read
    // only after join().
    std::atomic<std::uint64_t> got{0};
    std::uint64_t wrong = 0;
    // Declared last so that got and wrong are initialised before the thread starts using them.
    std::thread thread;
};

// The reference: the file written into a pty by a plain loop, read at the far end.
double PlainWrite(const std::string& path, std::uint64_t total) {
    Pty pty;
    FarEnd far(pty.Master(), total);
    const int fd = ::open(pty.Path().c_str(), O_WRONLY | O_NOCTTY);
    std::ifstream file(path, std::ios::binary);
    std::string buffer(1 << 16, '\0');
    const auto t0 = std::chrono::steady_clock::now();
    // The last read comes up short and fails, yet gcount() still holds its bytes: 57,600 of them
    // for a 100,000,000-byte file.
    while (file.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || file.gcount() > 0) {
        std::size_t at = 0;
        const auto n = static_cast<std::size_t>(file.gcount());
        while (at < n) {
            // A pty may accept only part of the buffer, so the next write resumes at the first
            // byte not yet taken.
            const ssize_t w = ::write(fd, buffer.data() + at, n - at);
            if (w > 0) {
                at += static_cast<std::size_t>(w);
            }
        }
    }
    // Joining before the clock is read makes the time cover delivery to the far end, not just the
    // writes.
    far.thread.join();
    const double seconds = Seconds(std::chrono::steady_clock::now() - t0).count();
    ::close(fd);
    return static_cast<double>(far.got) / 1e6 / seconds;
}

} // namespace

int main(int argc, char** argv) {
    // Must precede the application object, since Qt chooses its platform plugin while that is
    // built.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    terminal::TApplication app(argc, argv);
    const std::uint64_t megabytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100;
    const std::uint64_t total = megabytes * 1000 * 1000;
    const std::string path = QDir::temp().filePath(QStringLiteral("lintrel-bench-send.bin")).toStdString();
    {
        std::ofstream file(path, std::ios::binary);
        std::string block(1 << 20, '\0');
        for (std::uint64_t at = 0; at < total; at += block.size()) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), total - at));
            for (std::size_t i = 0; i < n; ++i) {
                block[i] = ByteAt(at + i);
            }
            file.write(block.data(), static_cast<std::streamsize>(n));
        }
    }
    const double plain = PlainWrite(path, total);
    std::printf("plain write() loop into a pty: %.1f MB/s\n", plain);

    Pty pty;
    auto services = terminal::TForm1Services::System();
    services.SettingsFile.clear();
    // Answers the file question without a dialog, which would wait for a user. It holds path by
    // reference, so path must outlive the form.
    services.AskSendFileName = [&path](QWidget*, const QString&) { return QString::fromStdString(path); };
    terminal::TForm1 form(std::move(services));
    form.ComPort->setEditText(QString::fromStdString(pty.Path()));
    form.BaudRate->setEditText(QStringLiteral("4000000")); // a pty takes any rate: blocks as for a fast line
    form.show();
    form.OpenPortClick();

    bench::StallProbe probe;
    probe.Start();
    ::malloc_trim(0);
    // Taken after malloc_trim has returned free heap pages, so that growth is measured from a
    // settled baseline.
    const double rss0 = RssMegabytes();
    double rssPeak = rss0;
    FarEnd far(pty.Master(), total);
    const auto t0 = std::chrono::steady_clock::now();
    form.SendFileClick(0);
    // The window can finish before the far end has read what the pty still holds, so both must be
    // done.
    while (form.Transmitter().Transferring() || far.got < total) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
        // Sampled on each turn because memory freed before the end would not show in a single
        // final reading.
        rssPeak = std::max(rssPeak, RssMegabytes());
        if (Seconds(std::chrono::steady_clock::now() - t0).count() > 600) {
            break;
        }
    }
    const double seconds = Seconds(std::chrono::steady_clock::now() - t0).count();
    probe.Stop();
    // Makes got and wrong final before they are printed; the time was taken above, so this wait is
    // not counted in the rate.
    far.thread.join();
    const double rate = static_cast<double>(far.got) / 1e6 / seconds;
    std::printf(
        "window, Send File: %.1f MB/s (%.2f of plain)  stall %.1f ms  memory grew %.1f MB for a %llu MB "
        "file  %s (%llu of %llu bytes, %llu wrong)  status \"%s\"\n",
        rate, rate / plain, probe.LongestMs(), rssPeak - rss0, static_cast<unsigned long long>(megabytes),
        far.got == total && far.wrong == 0 ? "complete and unchanged" : "NOT INTACT",
        static_cast<unsigned long long>(far.got.load()), static_cast<unsigned long long>(total),
        static_cast<unsigned long long>(far.wrong), qPrintable(form.PortStatus->Message()));
    std::printf("aims: no stall over 50 ms, memory that does not grow with the file\n");
    std::remove(path.c_str());
    return 0;
}
