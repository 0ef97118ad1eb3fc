// SPDX-License-Identifier: GPL-3.0-or-later
// Lintrel: a serial-port terminal.
//
// Without options the window starts as it was left (the first time, as
// designed); see --help.
#include "app/Console.h"
#include "terminal/window/Application.h"
#include "terminal/window/PortOptions.h"
#include "terminal/window/TerminalWindow.h"

#include <QCommandLineParser>
#include <QTimer>
#include <algorithm>
#include <cstdio>

int main(int argc, char** argv) {
    lintrel::app::ReachStartingConsole();
    // The command line is read before the application object exists, so that
    // --help, --version and a wrong option work without a display.
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments << QString::fromLocal8Bit(argv[i]);
    }
    QCommandLineParser options;
    options.setApplicationDescription(
        "Lintrel V1.2: a serial-port terminal. Pick a port and a line, watch what arrives\n"
        "(in ANSI colour or UTF-8 if wanted, with a time on every line), find text in it,\n"
        "plot the numbers in it, send text, hex bytes, keys, saved commands or a file\n"
        "(plainly, XMODEM or YMODEM), and save the log as it is shown or the raw bytes as\n"
        "received. Ports on other machines are reached as rfc2217://HOST:PORT (RFC 2217,\n"
        "ser2net) or tcp://HOST:PORT (raw TCP).");
    const QCommandLineOption help({"h", "help"}, "Show this help and exit.");
    const QCommandLineOption version({"v", "version"}, "Show the version and exit.");
    const QCommandLineOption port(
        "port",
        "Put NAME into the port box: ttyUSB0, a path such as /dev/serial/by-id/..., "
        "or a network port such as rfc2217://lab:2000. Given again, each port goes to the tab "
        "that shows it, else to a tab no --port names, else to a new tab: "
        "--port ttyUSB0 --baud 115200 --port ttyACM0.",
        "NAME");
    const QCommandLineOption baud(
        "baud",
        "Put TEXT into the baud box: a rate, or the whole line, as in \"9600 7E1\" or "
        "\"115200 8N1 RTS/CTS\". With several ports: the --port before it.",
        "TEXT");
    const QCommandLineOption open("open", "Open the port (every port given) once the window is up.");
    const QCommandLineOption log(
        "log",
        "Tick Auto Save into FILE (appended to if it exists); with several ports: the --port before it.",
        "FILE");
    const QCommandLineOption fresh(
        "fresh",
        "Start as the very first time: nothing kept from earlier runs is read, and nothing is kept.");
    options.addOptions({help, version, port, baud, open, log, fresh});
    options.addPositionalArgument("PORT", "The same as --port PORT (for launchers that pass a device).",
                                  "[PORT]");
    if (!options.parse(arguments)) {
        std::fprintf(stderr, "lintrel: %s\nTry 'lintrel --help'.\n", qPrintable(options.errorText()));
        return 2;
    }
    if (options.isSet(help)) {
        // Without an application object Qt cannot name the program itself.
        std::fputs(qPrintable(options.helpText().replace(QLatin1String("<executable_name>"),
                                                         QLatin1String("lintrel"))),
                   stdout);
        return 0;
    }
    if (options.isSet(version)) {
        std::printf("lintrel 1.2\n");
        return 0;
    }
    if (options.positionalArguments().size() > 1) {
        std::fprintf(stderr, "lintrel: one port at most, not %lld\nTry 'lintrel --help'.\n",
                     static_cast<long long>(options.positionalArguments().size()));
        return 2;
    }

    lintrel::terminal::TApplication app(argc, argv);
    auto services = lintrel::terminal::TForm1Services::System();
    if (options.isSet(fresh)) {
        services.SettingsFile.clear();
    }
    lintrel::terminal::TTerminalWindow window(std::move(services));
    // Each --port with the --baud and --log written after it, into the tab
    // that shows that port already, or the next one free, or a new one.
    std::vector<std::string> words;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        words.push_back(arguments[i].toStdString());
    }
    std::vector<lintrel::terminal::PortOption> given = lintrel::terminal::PortOptions(words);
    if (!options.isSet(port) && !options.positionalArguments().isEmpty()) {
        if (given.empty()) {
            given.emplace_back();
        }
        given.front().Port = options.positionalArguments().front().toStdString();
    }
    std::vector<lintrel::terminal::TForm1*> forms = window.Terminals();
    std::vector<std::string> shown;
    for (const lintrel::terminal::TForm1* form : forms) {
        shown.push_back(form->ComPort->currentText().toStdString());
    }
    const std::vector<int> place = lintrel::terminal::PlacePorts(given, shown);
    std::vector<lintrel::terminal::TForm1*> targets;
    for (std::size_t i = 0; i < given.size(); ++i) {
        lintrel::terminal::TForm1& form =
            place[i] >= 0 ? *forms[static_cast<std::size_t>(place[i])] : *window.NewTerminal();
        targets.push_back(&form);
        if (!given[i].Port.empty()) {
            form.ComPort->setEditText(QString::fromStdString(given[i].Port));
        }
        if (given[i].Baud) {
            form.BaudRate->setEditText(QString::fromStdString(*given[i].Baud));
        }
        if (given[i].Log) {
            form.AutoSaveInto(QString::fromStdString(*given[i].Log));
        }
    }
    if (!targets.empty()) {
        window.Bring(targets.front()); // the first port given is the one in front
    }
    window.show();
    if (options.isSet(open)) {
        if (targets.empty()) {
            targets.push_back(window.Current());
        }
        for (lintrel::terminal::TForm1* form : targets) {
            QTimer::singleShot(0, form->OpenPort, &QPushButton::click);
        }
    }
    return app.exec();
}
