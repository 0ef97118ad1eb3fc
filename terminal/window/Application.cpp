// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminal/window/Application.h"

#include "terminal/text/Conversions.h"
#include "terminal/text/Reason.h"

#include <QMessageBox>
#include <exception>

namespace lintrel::terminal {

// Turns exceptions that reach the event loop into an error box instead of letting them end the
// program. notify and RunHandler both finish in ShowError, which closes the message with a period
// and hands it to the replaceable ErrorBox. RunHandler catches right around the handler, so the
// exception stops before it reaches notify.
TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
    ErrorBox = [](const QString& title, const QString& text) {
        QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok, QApplication::activeWindow());
        box.exec();
    };
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        ShowError(e);
    } catch (...) {
        ShowError(QStringLiteral("Unknown error"));
    }
    return false;
}

QString TApplication::Title() const {
    return QString::fromStdString(TitleFromProgramPath(applicationFilePath().toStdString()));
}

void TApplication::ShowError(const std::exception& failure) {
    ShowError(QString::fromUtf8(failure.what()), QString::fromStdString(ReasonOf(failure)));
}

void TApplication::ShowError(const QString& message, const QString& reason) {
    QString text = QString::fromStdString(WithClosingPeriod(message.toStdString()));
    if (!reason.isEmpty()) {
        text += QLatin1Char('\n') + reason;
    }
    if (ErrorBox) {
        ErrorBox(Title(), text);
    }
}

void RunHandler(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const std::exception& e) {
        if (auto* app = qobject_cast<TApplication*>(QCoreApplication::instance())) {
            app->ShowError(e);
        } else {
            qWarning("%s", e.what());
        }
    }
}

} // namespace lintrel::terminal
