// Lintrel: a serial-port terminal.
//
// Options (without them the window starts exactly as it always does):
//   --port NAME   put NAME into the port box
//   --baud TEXT   put TEXT into the baud box: a rate, or the line, as in "9600 7E1"
//   --open        open the port once the window is up
//   --log FILE    tick Auto Save into FILE (appended to if it exists)
#include "terminal/Application.h"
#include "terminal/MainForm.h"

#include <QCommandLineParser>
#include <QTimer>

int main(int argc, char** argv) {
    lintrel::terminal::TApplication app(argc, argv);

    QCommandLineParser options;
    options.addHelpOption();
    const QCommandLineOption port("port", "Put NAME into the port box.", "NAME");
    const QCommandLineOption baud("baud", "Put TEXT into the baud box: a rate, or the line, as in \"9600 7E1\".",
                                  "TEXT");
    const QCommandLineOption open("open", "Open the port once the window is up.");
    const QCommandLineOption log("log", "Tick Auto Save into FILE (appended to if it exists).", "FILE");
    options.addOptions({port, baud, open, log});
    options.process(app);

    lintrel::terminal::TForm1 Form1;
    if (options.isSet(port)) {
        Form1.ComPort->setEditText(options.value(port));
    }
    if (options.isSet(baud)) {
        Form1.BaudRate->setEditText(options.value(baud));
    }
    if (options.isSet(log)) {
        Form1.AutoSaveInto(options.value(log));
    }
    Form1.show();
    if (options.isSet(open)) {
        QTimer::singleShot(0, Form1.OpenPort, &QPushButton::click);
    }
    return app.exec();
}
