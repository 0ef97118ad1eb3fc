// SPDX-License-Identifier: GPL-3.0-or-later
// A serial device to talk to without hardware: it echoes what it receives
// and sends sample lines now and then, some with bytes that show off the hex
// switches; with --sensor, also lines of readings to plot. On Linux it is a
// pty, linked from /tmp/lintrel-demo-port unless told otherwise; with --tcp,
// and always on Windows, which has no ptys, it is a raw TCP port on
// 127.0.0.1 for the terminal's tcp:// ports. What it does is in demo/Device;
// the pty and the sockets are per OS in demo/.

#include "demo/Device.h"
#include "demo/System.h"
#include "demo/TcpLine.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace {

using namespace lintrel::demo;

// What the Start-menu entry and the README beside lintrel.exe tell the user to open.
constexpr std::uint16_t kDefaultTcpPort = 7777;

void Usage(std::FILE* to) {
    std::fprintf(to, "Usage: lintrel-demo-device %s[--interval MS] [--sensor MS]\n",
                 HasPty() ? "[--link PATH | --tcp PORT] " : "[--tcp PORT] [--launch] ");
    std::fprintf(to, "A serial device to talk to without hardware: it echoes what it receives and sends\n"
                     "a sample line now and then.\n");
    if (HasPty()) {
        std::fprintf(to, "  --link PATH    be a pty, linked from PATH (default /tmp/lintrel-demo-port)\n"
                         "  --tcp PORT     be tcp://127.0.0.1:PORT instead, for one terminal at a time\n"
                         "                 (0: any free port)\n");
    } else {
        std::fprintf(to,
                     "  --tcp PORT     be tcp://127.0.0.1:PORT, for one terminal at a time\n"
                     "                 (default %u; 0: any free port)\n"
                     "  --launch       start lintrel.exe from this program's folder on that port, and\n"
                     "                 end when it ends\n",
                     static_cast<unsigned>(kDefaultTcpPort));
    }
    std::fprintf(to, "  --interval MS  a sample line every MS ms (default 1000)\n"
                     "  --sensor MS    also a line of readings every MS ms, to plot\n"
                     "  --help         this text\n");
}

int BadUsage(const char* why) {
    std::fprintf(stderr, "lintrel-demo-device: %s\n", why);
    Usage(stderr);
    HoldConsole();
    return 2;
}

std::optional<std::uint16_t> PortNumber(const std::string& text) {
    char* end = nullptr;
    const unsigned long port = std::strtoul(text.c_str(), &end, 10);
    if (text.empty() || text[0] == '-' || *end != '\0' || port > 65535) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(port);
}

} // namespace

int main(int argc, char** argv) {
    std::string link = "/tmp/lintrel-demo-port";
    bool linkGiven = false;
    std::optional<std::uint16_t> tcp;
    bool launch = false;
    Timing timing;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--help" || arg == "-h") {
            Usage(stdout);
            return 0;
        } else if (arg == "--link" && hasValue && HasPty()) {
            link = argv[++i];
            linkGiven = true;
        } else if (arg == "--link" && !HasPty()) {
            return BadUsage("--link makes a pty, which this system has not: use --tcp PORT");
        } else if (arg == "--tcp" && hasValue) {
            tcp = PortNumber(argv[++i]);
            if (!tcp) {
                return BadUsage("--tcp wants a port number, 0 to 65535");
            }
        } else if (arg == "--launch" && CanLaunch()) {
            launch = true;
        } else if (arg == "--launch") {
            return BadUsage("--launch is for Windows; here tools/run.sh starts Lintrel with the demo device");
        } else if (arg == "--interval" && hasValue) {
            timing.IntervalMs = std::atoi(argv[++i]);
        } else if (arg == "--sensor" && hasValue) {
            timing.SensorMs = std::atoi(argv[++i]);
        } else {
            return BadUsage(("unknown option or missing value: " + arg).c_str());
        }
    }
    if (linkGiven && tcp) {
        return BadUsage("--link or --tcp, not both");
    }
    if (!HasPty() && !tcp) {
        tcp = kDefaultTcpPort;
    }

    CatchStop();
    std::unique_ptr<Line> line;
    std::unique_ptr<Terminal> terminal;
    if (tcp) {
        std::string error;
        auto server = TcpLine::Listen(*tcp, error);
        if (!server) {
            std::fprintf(stderr,
                         "lintrel-demo-device: cannot listen on tcp://127.0.0.1:%u: %s; choose another port "
                         "with --tcp PORT\n",
                         static_cast<unsigned>(*tcp), error.c_str());
            HoldConsole();
            return 1;
        }
        const std::string where = "tcp://127.0.0.1:" + std::to_string(server->Port());
        line = std::move(server);
        if (launch) {
            terminal = LaunchTerminal(where, error);
            if (!terminal) {
                std::fprintf(stderr, "lintrel-demo-device: cannot start Lintrel: %s\n", error.c_str());
                HoldConsole();
                return 1;
            }
            std::printf("demo device on %s: Lintrel opens that port\n"
                        "It echoes what it receives and sends a sample line every %d ms, until Lintrel "
                        "ends or Ctrl+C.\n",
                        where.c_str(), timing.IntervalMs);
        } else {
            std::printf("demo device on %s: open that port in Lintrel\n"
                        "It echoes what it receives and sends a sample line every %d ms, until Ctrl+C.\n",
                        where.c_str(), timing.IntervalMs);
        }
    } else {
        std::string where;
        line = OpenPty(link, where);
        if (!line) {
            return 1;
        }
        std::printf("demo device on %s: echoes what it receives, sends a sample line every %d ms\n",
                    where.c_str(), timing.IntervalMs);
    }
    std::fflush(stdout);

    Run(*line, timing, [&] { return !StopRequested() && (!terminal || terminal->Running()); });
    if (terminal && !StopRequested()) {
        std::printf("Lintrel has ended, and so does the demo device.\n");
    }
    return 0;
}
