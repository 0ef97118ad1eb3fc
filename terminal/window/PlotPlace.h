// SPDX-License-Identifier: GPL-3.0-or-later
// Where the plot window opens: beside the terminal, the terminal moved over if
// it must; else below it; else as small as it may be, where it hides the least
// of the receive log, then of the terminal. Rects in, rects out.
#pragma once

#include <QList>
#include <QRect>
#include <optional>

class QWidget;

namespace lintrel::terminal {

// Between the terminal's frame and the plot's.
inline constexpr int kPlotGap = 8;

struct PlotPlace {
    QRect Terminal; // the terminal's frame, where it is to be
    QRect Plot;     // the plot's frame
};

// `screen`: the available area of the terminal's screen; `terminal`: the
// terminal's frame; `log`: its receive log, in the same coordinates; `plot`:
// the plot's frame at the size it asks for; `smallest`: at the least it takes.
PlotPlace PlacePlot(const QRect& screen, const QRect& terminal, const QRect& log, const QSize& plot,
                    const QSize& smallest);

// Whether a window with this frame can still be taken hold of: a good part of
// its top edge, where its title is, lies in one of the screens' available areas.
bool Reachable(const QRect& frame, const QList<QRect>& screens);

// Opens `plot` where it was (`kept`: its frame's top left and its size), if
// that can still be reached, or else where PlacePlot puts it beside `terminal`
// and its receive `log`; the terminal is moved if PlacePlot moves it.
void PutPlot(QWidget& terminal, const QWidget& log, QWidget& plot, const std::optional<QRect>& kept);

} // namespace lintrel::terminal
