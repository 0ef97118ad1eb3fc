// SPDX-License-Identifier: GPL-3.0-or-later
// Binds the engine's notification windows to Qt's event loop: notifications
// are dispatched in the GUI thread, modal loops included.
#pragma once

#include "serial/Notify.h"

#include <QObject>
#include <QTimer>
#include <vector>

namespace lintrel::terminal {

class QtMainLoop final : public QObject, public serial::MainLoop {
    Q_OBJECT
public:
    explicit QtMainLoop(QObject* parent = nullptr);
    void Wake(std::weak_ptr<serial::NotifyWindow> window) override;

private:
    void Dispatch(const std::weak_ptr<serial::NotifyWindow>& window);

    // Windows that ran out of time: they go on once the loop has turned.
    std::vector<std::weak_ptr<serial::NotifyWindow>> waiting_;
    QTimer resume_;
};

} // namespace lintrel::terminal
