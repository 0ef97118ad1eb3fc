// Lintrel: a serial-port terminal.
//
// Options (without them the window starts exactly as it always does):
//   --port NAME   put NAME into the port box
//   --open        open the port once the window is up
#include "terminal/Application.h"
#include "terminal/MainForm.h"

#include <QCommandLineParser>
#include <QTimer>

int main(int argc, char** argv) {
    lintrel::terminal::TApplication app(argc, argv);

    QCommandLineParser options;
    options.addHelpOption();
    const QCommandLineOption port("port", "Put NAME into the port box.", "NAME");
    const QCommandLineOption open("open", "Open the port once the window is up.");
    options.addOption(port);
    options.addOption(open);
    options.process(app);

    lintrel::terminal::TForm1 Form1;
    if (options.isSet(port)) {
        Form1.ComPort->setEditText(options.value(port));
    }
    Form1.show();
    if (options.isSet(open)) {
        QTimer::singleShot(0, Form1.OpenPort, &QPushButton::click);
    }
    return app.exec();
}
