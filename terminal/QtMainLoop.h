// Binds the engine's notification windows to Qt's event loop: notifications
// are dispatched in the GUI thread, modal loops included.
#pragma once

#include "serial/Notify.h"

#include <QObject>

namespace lintrel::terminal {

class QtMainLoop final : public QObject, public serial::MainLoop {
    Q_OBJECT
public:
    using QObject::QObject;
    void Wake(std::weak_ptr<serial::NotifyWindow> window) override;
};

} // namespace lintrel::terminal
