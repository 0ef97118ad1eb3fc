// SPDX-License-Identifier: GPL-3.0-or-later
// The receive log's scroll bar. A log that grows moves the bar's range every
// frame, but past a few thousand rows the handle keeps its pixels: the bar is
// repainted (with what lies under it) only when what it shows changes.
#pragma once

#include <QRect>
#include <QScrollBar>

namespace lintrel::terminal {

class TLogScrollBar final : public QScrollBar {
public:
    explicit TLogScrollBar(QWidget* parent = nullptr) : QScrollBar(Qt::Vertical, parent) {}

protected:
    void sliderChange(SliderChange change) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // What a paint shows of the range and the value.
    struct Look {
        QRect Handle;
        bool AtMinimum = false;
        bool AtMaximum = false;
        bool operator==(const Look&) const = default;
    };
    Look Current() const;
    Look shown_; // as last painted
    bool checkPending_ = false;
};

} // namespace lintrel::terminal
