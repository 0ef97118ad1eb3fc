// SPDX-License-Identifier: GPL-3.0-or-later
// The application object: any exception escaping an event handler is shown
// in an error box, and the program carries on.
#pragma once

#include <QApplication>
#include <exception>
#include <functional>

namespace lintrel::terminal {

class TApplication : public QApplication {
    Q_OBJECT
public:
    TApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

    // The error boxes' title, from the program file's name.
    QString Title() const;
    // Shows an error message the way the top-level handler does; a reason,
    // where the failure gives one, on a line of its own under it.
    void ShowError(const QString& message, const QString& reason = QString());
    void ShowError(const std::exception& failure);

    // Tests replace the box; it gets the title and the message with its period.
    std::function<void(const QString& title, const QString& text)> ErrorBox;
};

// Runs a handler; an exception it raises is shown as the top-level handler
// shows it, without unwinding through the toolkit's own frames.
void RunHandler(const std::function<void()>& handler);

} // namespace lintrel::terminal
