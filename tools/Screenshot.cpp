// SPDX-License-Identifier: GPL-3.0-or-later
// Draws the README's pictures of the window, offscreen: the window talking to
// the simulated device, whose modem lines, line errors and data are scripted
// here, so the status area shows what a real adapter would make it show.
//
//   lintrel-screenshot OUT.png
#include "serial/sim/SimDevice.h"
#include "terminal/window/Application.h"
#include "terminal/window/MainForm.h"
#include "terminal/window/SystemLocale.h"

#include <QEventLoop>
#include <QTimer>
#include <cstdio>

namespace {
// Lets the window run for a while: notifications, timers, painting.
void Run(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}
} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUT.png\n", argv[0]);
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    lintrel::terminal::TApplication app(argc, argv);
    namespace serial = lintrel::serial;

    auto layer = std::make_shared<serial::sim::SimDeviceLayer>();
    serial::sim::SimPort& port = layer->AddPort("ttyUSB0");
    port.SetModemStatus(serial::kMsCtsOn | serial::kMsDsrOn | serial::kMsRlsdOn);
    port.SetReadsAtOnce(true);

    auto services = lintrel::terminal::TForm1Services::System();
    services.Devices = layer;
    // The picture shows a first start: nothing kept is read into it, and the
    // user's own kept window is not written over by it.
    services.SettingsFile.clear();
    lintrel::terminal::TForm1 form(services);
    form.ComPort->setEditText(QStringLiteral("ttyUSB0"));
    form.BaudRate->setEditText(QStringLiteral("115200 8N1"));
    form.RxClock->setChecked(true);
    form.show();
    form.OpenPort->click();

    const char* const lines[] = {
        "boot: ROM 2.4.1, reset cause: power-on\r\n",
        "clk: 168 MHz, flash wait states 5\r\n",
        "sensor 0x48: 23.4 C\r\n",
        "sensor 0x49: no answer\r\n",
        "READY> ",
    };
    for (const char* line : lines) {
        port.Arrive(line);
        Run(60);
    }
    // A burst at the wrong speed: framing errors, a parity error, a break.
    for (std::uint32_t flags :
         {serial::kCeFrame, serial::kCeFrame, serial::kCeFrame | serial::kCeRxParity, serial::kCeBreak}) {
        port.RaiseEvents(serial::kEvErr, flags);
        Run(30);
    }
    Run(400);
    form.RxMemo->FlushFrame();
    if (!form.grab().save(QString::fromLocal8Bit(argv[1]))) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    form.OpenPort->click();
    return 0;
}
