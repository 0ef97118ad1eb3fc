// SPDX-License-Identifier: GPL-3.0-or-later
// Where the plot opens on the screens people have: beside the terminal where
// there is room, below it, or as small as it may be where it hides the least.
#include "terminal/window/PlotPlace.h"

#include <gtest/gtest.h>
#include <ostream>

inline void PrintTo(const QRect& r, std::ostream* out) {
    *out << r.width() << "x" << r.height() << "+" << r.x() << "+" << r.y();
}

namespace lintrel::test {
namespace {

using terminal::PlacePlot;
using terminal::PlotPlace;
using terminal::Reachable;

qint64 Hidden(const QRect& a, const QRect& b) {
    const QRect both = a.intersected(b);
    return both.isEmpty() ? 0 : qint64{both.width()} * both.height();
}

TEST(PlotPlace, BesideBelowOrHidingTheLeastOnEachScreen) {
    // Frames: the terminal's, its receive log inside it (top left, as the
    // window has it), the plot as it asks to be and at its least.
    const QSize terminal(640, 550);
    const QRect topLeftLog(9, 8, 520, 330);
    const QSize plot(760, 460);
    const QSize smallest(480, 300);
    const struct Case {
        const char* What;
        QRect Screen; // available
        QPoint Terminal;
        // Where both go where there is room; unasked (null) where there is none.
        QRect Moved, Plot;
        qint64 LogHidden, TerminalHidden; // the least there is
        QRect Log = {};                   // in the terminal; null: top left
    } cases[] = {
        {"1920x1080, left: to its right",
         {0, 0, 1920, 1080},
         {0, 265},
         {0, 265, 640, 550},
         {648, 265, 760, 460},
         0,
         0},
        {"1920x1080, centred: the terminal moves left for it",
         {0, 0, 1920, 1080},
         {640, 265},
         {512, 265, 640, 550},
         {1160, 265, 760, 460},
         0,
         0},
        {"1920x1080, right: to its left",
         {0, 0, 1920, 1080},
         {1280, 265},
         {1280, 265, 640, 550},
         {512, 265, 760, 460},
         0,
         0},
        {"1366x768, left: narrower, to its right",
         {0, 0, 1366, 768},
         {0, 109},
         {0, 109, 640, 550},
         {648, 109, 718, 460},
         0,
         0},
        {"1366x768, centred: narrower, the terminal moves left",
         {0, 0, 1366, 768},
         {363, 109},
         {0, 109, 640, 550},
         {648, 109, 718, 460},
         0,
         0},
        {"1366x768, right: narrower, to its left",
         {0, 0, 1366, 768},
         {726, 109},
         {726, 109, 640, 550},
         {0, 109, 718, 460},
         0,
         0},
        {"1366x728 beside a first screen, under a top panel",
         {1920, 40, 1366, 728},
         {2283, 129},
         {1920, 129, 640, 550},
         {2568, 129, 718, 460},
         0,
         0},
        {"1280x1024, centred: below, the terminal moves up",
         {0, 0, 1280, 1024},
         {320, 237},
         {320, 6, 640, 550},
         {320, 564, 760, 460},
         0,
         0},
        {"1024x900, centred: below and lower",
         {0, 0, 1024, 900},
         {192, 175},
         {192, 0, 640, 550},
         {192, 558, 760, 342},
         0,
         0},
        // No room: the least plot in the corner facing the terminal's, the log untouched.
        {"1024x768, left", {0, 0, 1024, 768}, {0, 109}, {}, {}, 0, 96 * 82},
        {"1024x768, centred", {0, 0, 1024, 768}, {192, 109}, {}, {}, 0, 96 * 82},
        {"1024x768, right", {0, 0, 1024, 768}, {384, 109}, {}, {}, 0, 96 * 82},
        // Where the log is tells which of the corners that hide as little of the terminal it takes.
        {"1024x768, a log along the bottom",
         {0, 0, 1024, 768},
         {192, 109},
         {},
         {},
         0,
         96 * 82,
         {9, 220, 620, 320}},
        {"800x600, a log along the bottom",
         {0, 0, 800, 600},
         {80, 25},
         {},
         {},
         309 * 30,
         320 * 250,
         {9, 220, 620, 320}},
        // Not even the log can be spared: its corner goes where it is hidden least.
        {"800x600, left", {0, 0, 800, 600}, {0, 25}, {}, {}, 209 * 38, 320 * 250},
        {"800x600, centred", {0, 0, 800, 600}, {80, 25}, {}, {}, 209 * 38, 320 * 250},
        {"800x600, right", {0, 0, 800, 600}, {160, 25}, {}, {}, 209 * 38, 320 * 250},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        const QRect before(c.Terminal, terminal);
        const QRect log = c.Log.isNull() ? topLeftLog : c.Log;
        const PlotPlace place = PlacePlot(c.Screen, before, log.translated(c.Terminal), plot, smallest);
        EXPECT_EQ(place.Terminal.size(), terminal) << "the terminal is moved, never resized";
        EXPECT_TRUE(c.Screen.contains(place.Terminal)) << place.Terminal.x() << "," << place.Terminal.y();
        EXPECT_TRUE(c.Screen.contains(place.Plot)) << place.Plot.x() << "," << place.Plot.y();
        EXPECT_GE(place.Plot.width(), smallest.width());
        EXPECT_GE(place.Plot.height(), smallest.height());
        EXPECT_LE(place.Plot.width(), plot.width());
        EXPECT_LE(place.Plot.height(), plot.height());
        if (!c.Plot.isNull()) {
            EXPECT_EQ(place.Terminal, c.Moved);
            EXPECT_EQ(place.Plot, c.Plot);
        }
        const QRect movedLog = log.translated(place.Terminal.topLeft());
        EXPECT_EQ(Hidden(place.Plot, movedLog), c.LogHidden);
        EXPECT_EQ(Hidden(place.Plot, place.Terminal), c.TerminalHidden);
        if (c.TerminalHidden > 0) {
            EXPECT_EQ(place.Plot.size(), smallest) << "hiding the terminal, as little as it can be";
        }
    }
}

TEST(PlotPlace, AKeptPlaceIsUsedOnlyWhereItsTitleCanBeTakenHoldOf) {
    // A wide screen with a smaller one on its right, tops level.
    const QList<QRect> screens{{0, 0, 1920, 1040}, {1920, 0, 1366, 768}};
    const struct {
        QRect Frame;
        bool Reachable;
    } cases[] = {
        {{100, 100, 760, 460}, true},   {{1800, 100, 760, 460}, true}, // across both screens
        {{2400, 300, 760, 460}, true},  // on the second, partly past its right edge
        {{5000, 100, 760, 460}, false}, // where a screen no longer is
        {{2000, 800, 760, 460}, false}, // below the smaller screen
        {{-600, 100, 760, 460}, true},  // 160 pixels of its title in view
        {{-700, 100, 760, 460}, false}, // only 60
        {{100, -10, 760, 460}, true},   // the lower part of its title in view
        {{100, -30, 760, 460}, false},  // its title above the screen, the rest below in view
        {{100, 1030, 760, 460}, true},  // only its title in view, at the bottom
        {{3220, 300, 60, 200}, true},   // narrow, its whole title in view
        {{3250, 300, 60, 200}, false},  // narrow, a part of its title out of view
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Reachable(c.Frame, screens), c.Reachable)
            << c.Frame.x() << "," << c.Frame.y() << " " << c.Frame.width() << "x" << c.Frame.height();
    }
}

} // namespace
} // namespace lintrel::test
