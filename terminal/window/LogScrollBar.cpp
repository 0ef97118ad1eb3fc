// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminal/window/LogScrollBar.h"

#include <QMetaObject>
#include <QStyle>
#include <QStyleOptionSlider>

namespace lintrel::terminal {

TLogScrollBar::Look TLogScrollBar::Current() const {
    QStyleOptionSlider option;
    initStyleOption(&option);
    return {style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this),
            value() == minimum(), value() == maximum()};
}

void TLogScrollBar::sliderChange(SliderChange change) {
    if (change == SliderOrientationChange) {
        QScrollBar::sliderChange(change);
        return;
    }
    // The log sets the range, then the steps, then the value at its end: the
    // bar is looked at once they are all set, and repainted only if it shows
    // something else by then.
    if (!checkPending_) {
        checkPending_ = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                checkPending_ = false;
                if (Current() != shown_) {
                    update();
                }
            },
            Qt::QueuedConnection);
    }
}

void TLogScrollBar::paintEvent(QPaintEvent* event) {
    shown_ = Current();
    QScrollBar::paintEvent(event);
}

} // namespace lintrel::terminal
