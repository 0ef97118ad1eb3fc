/*
 * Posts each wake-up to this object's thread, where the window dispatches if it still exists by
 * then.
 */
#include "QtMainLoop.h"

namespace lintrel::terminal {

void QtMainLoop::Wake(std::weak_ptr<serial::NotifyWindow> window) {
    QMetaObject::invokeMethod(
        this,
        [window] {
            if (auto target = window.lock()) {
                target->DispatchPending();
            }
        },
        Qt::QueuedConnection);
}

} // namespace lintrel::terminal
