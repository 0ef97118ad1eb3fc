// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminal/window/PlotPlace.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <tuple>
#include <vector>

namespace lintrel::terminal {

namespace {

// `v` moved into [low, high]; where that is empty, `low` wins: the left or top
// edge, with the title and the first controls, stays in view.
int Within(int v, int low, int high) {
    return std::max(low, std::min(v, high));
}

QRect Transposed(const QRect& r) {
    return {r.y(), r.x(), r.height(), r.width()};
}

qint64 Covered(const QRect& a, const QRect& b) {
    const QRect both = a.intersected(b);
    return both.isEmpty() ? 0 : qint64{both.width()} * both.height();
}

// The plot left or right of the terminal, the terminal moved along as little
// as it must; none when the screen is too narrow for both side by side.
std::optional<PlotPlace> Beside(const QRect& screen, const QRect& terminal, const QSize& plot) {
    const int both = terminal.width() + kPlotGap + plot.width();
    if (both > screen.width()) {
        return std::nullopt;
    }
    const int top = Within(terminal.top(), screen.top(), screen.bottom() + 1 - plot.height());
    // The terminal's left edge with the plot on its right, and with the plot on its left.
    const int right = Within(terminal.left(), screen.left(), screen.right() + 1 - both);
    const int left = Within(terminal.left(), screen.left() + plot.width() + kPlotGap,
                            screen.right() + 1 - terminal.width());
    if (std::abs(left - terminal.left()) < std::abs(right - terminal.left())) {
        return PlotPlace{terminal.translated(left - terminal.left(), 0),
                         QRect(QPoint(left - kPlotGap - plot.width(), top), plot)};
    }
    return PlotPlace{terminal.translated(right - terminal.left(), 0),
                     QRect(QPoint(right + terminal.width() + kPlotGap, top), plot)};
}

// Below or above: beside, on the screen turned over its diagonal.
std::optional<PlotPlace> Under(const QRect& screen, const QRect& terminal, const QSize& plot) {
    const std::optional<PlotPlace> place =
        Beside(Transposed(screen), Transposed(terminal), plot.transposed());
    if (!place) {
        return std::nullopt;
    }
    return PlotPlace{Transposed(place->Terminal), Transposed(place->Plot)};
}

// No room beside or under: the plot over the terminal, as large as the room
// left beside or under it, or at its least, where it hides the least of the
// log, then of the terminal. The terminal may go into a corner for it.
PlotPlace Over(const QRect& screen, const QRect& terminal, const QRect& log, const QSize& plot,
               const QSize& smallest) {
    const auto fit = [](int want, int room, int least) { return std::max(least, std::min(want, room)); };
    const int width = fit(plot.width(), screen.width(), smallest.width());
    const int height = fit(plot.height(), screen.height(), smallest.height());
    const QSize sizes[] = {
        {fit(plot.width(), screen.width() - terminal.width() - kPlotGap, smallest.width()), height},
        {width, fit(plot.height(), screen.height() - terminal.height() - kPlotGap, smallest.height())},
        smallest,
    };
    const auto corners = [&](const QSize& size) {
        const int left = screen.left();
        const int top = screen.top();
        const int right = std::max(left, screen.right() + 1 - size.width());
        const int bottom = std::max(top, screen.bottom() + 1 - size.height());
        return std::array{QPoint(left, top), QPoint(right, top), QPoint(left, bottom), QPoint(right, bottom)};
    };
    std::vector<QPoint> terminals{terminal.topLeft()};
    for (const QPoint& corner : corners(terminal.size())) {
        terminals.push_back(corner);
    }
    PlotPlace best;
    // What is hidden of the log, then of the terminal; how far the terminal
    // went; and, all else even, the larger plot.
    std::tuple<qint64, qint64, int, qint64> least{};
    bool any = false;
    for (const QPoint& at : terminals) {
        const QRect moved(at, terminal.size());
        const QRect movedLog = log.translated(at - terminal.topLeft());
        const int distance = (at - terminal.topLeft()).manhattanLength();
        for (const QSize& size : sizes) {
            for (const QPoint& corner : corners(size)) {
                const QRect there(corner, size);
                const std::tuple score{Covered(there, movedLog), Covered(there, moved), distance,
                                       -qint64{size.width()} * size.height()};
                if (!any || score < least) {
                    any = true;
                    least = score;
                    best = {moved, there};
                }
            }
        }
    }
    return best;
}

} // namespace

PlotPlace PlacePlot(const QRect& screen, const QRect& terminal, const QRect& log, const QSize& plot,
                    const QSize& smallest) {
    const QSize want = plot.expandedTo(smallest);
    // The side it does not share with the terminal fits the screen, down to its least.
    const int width = std::max(smallest.width(), std::min(want.width(), screen.width()));
    const int height = std::max(smallest.height(), std::min(want.height(), screen.height()));
    if (const auto place = Beside(screen, terminal, {want.width(), height})) {
        return *place;
    }
    if (const auto place = Under(screen, terminal, {width, want.height()})) {
        return *place;
    }
    if (const int narrower = screen.width() - terminal.width() - kPlotGap; narrower >= smallest.width()) {
        return *Beside(screen, terminal, {narrower, height});
    }
    if (const int lower = screen.height() - terminal.height() - kPlotGap; lower >= smallest.height()) {
        return *Under(screen, terminal, {width, lower});
    }
    return Over(screen, terminal, log, want, smallest);
}

bool Reachable(const QRect& frame, const QList<QRect>& screens) {
    // Where the title is, and how much of it takes a grip.
    const QRect title(frame.topLeft(), QSize(frame.width(), std::min(frame.height(), 24)));
    const int grip = std::min(frame.width(), 100);
    return std::any_of(screens.begin(), screens.end(), [&](const QRect& screen) {
        const QRect seen = title.intersected(screen);
        return seen.width() >= grip && seen.height() >= std::min(title.height(), 8);
    });
}

void PutPlot(QWidget& terminal, const QWidget& log, QWidget& plot, const std::optional<QRect>& kept) {
    if ((terminal.isMaximized() || terminal.isFullScreen()) && terminal.screen() && !kept) {
        // A terminal that fills the screen leaves the plot nowhere but over the
        // log: it gives up the plot's width on the right.
        const QRect room = terminal.screen()->availableGeometry();
        const QSize frame = terminal.frameGeometry().size() - terminal.geometry().size();
        const int plotWidth = std::min(plot.width(), room.width() / 2);
        const int width =
            std::max(terminal.minimumWidth(), room.width() - plotWidth - kPlotGap - 2 * frame.width());
        terminal.showNormal();
        terminal.setGeometry(room.x() + frame.width() / 2, room.y() + frame.height() - frame.width() / 2,
                             width, room.height() - frame.height());
    }
    const QRect inner = terminal.geometry();
    const QRect outer = terminal.frameGeometry();
    // The plot's frame is not known before it is shown: taken as thick as the terminal's.
    const QSize frame = outer.size() - inner.size();
    QList<QRect> screens;
    for (const QScreen* screen : QGuiApplication::screens()) {
        screens << screen->availableGeometry();
    }
    if (kept && Reachable(QRect(kept->topLeft(), kept->size() + frame), screens)) {
        plot.resize(kept->size());
        plot.move(kept->topLeft());
        return;
    }
    const QSize wanted = kept ? kept->size() : plot.size();
    const QScreen* screen = terminal.screen();
    if (screen == nullptr) {
        plot.resize(wanted);
        return;
    }
    const QSize smallest = plot.minimumSizeHint().expandedTo(plot.minimumSize());
    const PlotPlace place =
        PlacePlot(screen->availableGeometry(), outer, QRect(log.mapToGlobal(QPoint(0, 0)), log.size()),
                  wanted + frame, smallest + frame);
    if (place.Terminal.topLeft() != outer.topLeft()) {
        terminal.move(place.Terminal.topLeft());
    }
    plot.resize(place.Plot.size() - frame);
    plot.move(place.Plot.topLeft());
}

} // namespace lintrel::terminal
