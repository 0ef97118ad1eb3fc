// SPDX-License-Identifier: GPL-3.0-or-later
// The plot beside the window: drawn once a frame however many chunks come;
// paused, hidden, read under the mouse; and nothing at all while closed.
#include "PlotText.h"
#include "WindowRig.h"
#include "terminal/window/PlotPlace.h"

#include <QImage>
#include <QMouseEvent>
#include <QScreen>
#include <QSettings>
#include <limits>
#include <set>
#include <sstream>

namespace lintrel::test {
namespace {

TEST(Plot, DrawsOnceAFramePausesHidesAndReads) {
    WindowRig rig;
    TForm1& f = *rig.Form;
    f.PlotClick();
    TPlotWindow& plot = *f.Plot();
    QTest::qWait(50);
    // Taken after the opening frames have settled, so that the difference below counts only the
    // frames caused by the feed.
    const std::uint64_t frames = plot.View->Frames();
    for (int i = 0; i < 2000; ++i) {
        Deliver(f, "a:" + std::to_string(i) + " b:" + std::to_string(-i) + "\n");
    }
    EXPECT_EQ(plot.Model().Total(), 2000u);
    ASSERT_TRUE(QTest::qWaitFor([&] { return plot.View->CurrentRange().X1 == 2000; }, kPatienceMs));
    QTest::qWait(100);
    EXPECT_LE(plot.View->Frames() - frames, 5u) << "two thousand lines, drawn once each";

    // Paused: samples still come, the view stays.
    plot.Pause->click();
    Deliver(f, "5 5\n6 6\n");
    QTest::qWait(50);
    EXPECT_EQ(plot.Model().Total(), 2002u);
    EXPECT_EQ(plot.View->CurrentRange().X1, 2000);
    plot.Pause->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return plot.View->CurrentRange().X1 == 2002; }, kPatienceMs));

    // A series unticked in the legend is hidden, and the mouse reads values.
    plot.Legend->item(1)->setCheckState(Qt::Unchecked);
    EXPECT_FALSE(plot.View->Shown(1));
    EXPECT_TRUE(plot.View->Shown(0));
    // 13 pixels from the right is the last column inside the plot area, given its right margin of
    // 12. A column covers several samples here, so the check asks only for one near the newest.
    const std::optional<std::uint64_t> under = plot.View->SampleAt(plot.View->width() - 13);
    ASSERT_TRUE(under.has_value());
    EXPECT_GE(*under, 1990u);
    const QPointF at(plot.View->width() - 13, plot.View->height() / 2);
    QMouseEvent move(QEvent::MouseMove, at, plot.View->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(plot.View, &move);
    ASSERT_TRUE(plot.Readout->text().contains("#"));
    EXPECT_TRUE(plot.Readout->text().contains("a ")) << plot.Readout->text().toStdString();
    EXPECT_FALSE(plot.Readout->text().contains(" b ")) << "hidden series are not read";
    // New samples scroll the view under the still mouse, and the readout follows.
    const std::optional<std::uint64_t> before = plot.View->SampleAt(static_cast<int>(at.x()));
    for (int i = 0; i < 20; ++i) {
        Deliver(f, "a:1 b:1\n");
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return plot.View->SampleAt(static_cast<int>(at.x())) >= *before + 20; },
                                kPatienceMs));
    EXPECT_TRUE(
        plot.Readout->text().contains(QString("#%1").arg(*plot.View->SampleAt(static_cast<int>(at.x())))))
        << plot.Readout->text().toStdString();
    // So does a chart resized under it.
    const std::uint64_t narrow = *plot.View->SampleAt(static_cast<int>(at.x()));
    // The right edge moves away while the mouse stays at the same x, so another sample comes to
    // lie under it without any mouse event.
    plot.resize(plot.width() + 300, plot.height());
    ASSERT_TRUE(QTest::qWaitFor([&] { return plot.View->SampleAt(static_cast<int>(at.x())) != narrow; },
                                kPatienceMs));
    EXPECT_TRUE(
        plot.Readout->text().contains(QString("#%1 ").arg(*plot.View->SampleAt(static_cast<int>(at.x())))))
        << plot.Readout->text().toStdString();

    // Closed, it takes nothing; opened again, it has what it had.
    plot.close();
    Deliver(f, "7\n");
    // 2000 + 2 + 20 samples; the line delivered while closed is not among them.
    EXPECT_EQ(plot.Model().Total(), 2022u);
    f.PlotClick();
    Deliver(f, "8\n");
    EXPECT_EQ(plot.Model().Total(), 2023u);
    plot.ClearClick();
    EXPECT_EQ(plot.Model().Total(), 0u);
    EXPECT_EQ(plot.Legend->count(), 0);
}

// On the test platform's one screen there is no room beside or below the
// terminal: the plot and the terminal go where the placement says, which the
// platform honours.
TEST(Plot, OpensWhereThePlacementPutsIt) {
    WindowRig rig;
    TForm1& f = *rig.Form;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    const QScreen* screen = f.screen();
    ASSERT_NE(screen, nullptr);
    const QSize frame = f.frameGeometry().size() - f.size();
    const QRect log(f.RxMemo->mapToGlobal(QPoint(0, 0)), f.RxMemo->size());
    PlotServices services;
    const TPlotWindow fresh(std::move(services));
    const PlotPlace place = PlacePlot(screen->availableGeometry(), f.frameGeometry(), log,
                                      fresh.size() + frame, fresh.minimumSizeHint() + frame);
    f.PlotClick();
    TPlotWindow& plot = *f.Plot();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&plot));
    EXPECT_TRUE(QTest::qWaitFor([&] { return plot.frameGeometry() == place.Plot; }, kPatienceMs))
        << plot.frameGeometry().x() << "," << plot.frameGeometry().y() << " " << plot.frameGeometry().width()
        << "x" << plot.frameGeometry().height();
    EXPECT_EQ(f.frameGeometry(), place.Terminal);
    EXPECT_TRUE(screen->availableGeometry().contains(plot.frameGeometry()));

    // Closed and opened again, it is where it was left.
    plot.move(plot.pos() + QPoint(-10, -10));
    const QRect left = plot.frameGeometry();
    plot.close();
    f.PlotClick();
    EXPECT_EQ(plot.frameGeometry(), left);
}

// Narrow beside a terminal on a small screen, it still shows every control
// whole, none over another, and the chart at its least; wider, the controls
// take fewer lines.
TEST(Plot, NarrowItShowsEveryControlWholeAndTheChart) {
    PlotServices services;
    TPlotWindow plot(std::move(services));
    plot.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&plot));
    const QSize least = plot.minimumSizeHint();
    EXPECT_LE(least.width(), 480);
    std::vector<QWidget*> controls{plot.XAxis,        plot.Span,   plot.AutoY,     plot.YMin,    plot.YMax,
                                   plot.Pause,        plot.Clear,  plot.ExportCsv, plot.SavePng, plot.Keep,
                                   plot.DecimalComma, plot.Legend, plot.View};
    for (QLabel* label : plot.findChildren<QLabel*>()) {
        if (label != plot.Readout) {
            controls.push_back(label);
        }
    }
    int lines = 0;
    int narrowest = 0; // lines at the least width
    for (const int width : {least.width(), 480, 760, 1200}) {
        SCOPED_TRACE(width);
        plot.resize(width, least.height());
        ASSERT_TRUE(QTest::qWaitFor([&] { return plot.width() == width; }, kPatienceMs));
        QApplication::processEvents(); // the layout, once it was told of the size
        EXPECT_EQ(plot.height(), least.height());
        std::vector<QRect> rects;
        for (QWidget* control : controls) {
            const QRect r(control->mapTo(&plot, QPoint(0, 0)), control->size());
            EXPECT_TRUE(plot.rect().contains(r)) << control->metaObject()->className() << " " << r.x() << ","
                                                 << r.y() << " " << r.width() << "x" << r.height();
            // The Y boxes are capped below the width of their longest values.
            EXPECT_GE(r.width(), std::min(control->minimumSizeHint().width(), control->maximumWidth()))
                << control->metaObject()->className();
            EXPECT_GE(r.height(), control->minimumSizeHint().height()) << control->metaObject()->className();
            for (const QRect& other : rects) {
                EXPECT_FALSE(r.intersects(other)) << control->metaObject()->className();
            }
            rects.push_back(r);
        }
        EXPECT_GE(plot.View->height(), plot.View->minimumHeight());
        std::set<int> tops; // of the lines the controls take
        for (QWidget* control : controls) {
            if (control != plot.Legend && control != plot.View) {
                tops.insert(control->parentWidget()->y());
            }
        }
        if (lines > 0) {
            EXPECT_LE(static_cast<int>(tops.size()), lines);
        }
        lines = static_cast<int>(tops.size());
        narrowest = narrowest > 0 ? narrowest : lines;
    }
    EXPECT_LT(lines, narrowest) << "wide, the controls take fewer lines";
}

// What the plot has, as a table of its series (header included).
std::string Table(const PlotModel& model) {
    std::ostringstream csv;
    model.WriteCsv(csv);
    return SeriesColumns(csv.str());
}

void HoverAt(TPlotView* view, QPointF at) {
    // sendEvent calls the view's handler before it returns, so the readout can be checked straight
    // afterwards, without a real pointer.
    QMouseEvent move(QEvent::MouseMove, at, view->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(view, &move);
}

// The columns of a picture holding a pixel of a series' colour, pure or
// smoothed against white: blue (series 1) or red (series 2).
std::vector<bool> InkedColumns(const QImage& picture, std::size_t series, QRect within) {
    // Indexed by the x of the whole picture, not of the rectangle; columns outside the rectangle
    // stay false.
    std::vector<bool> inked(static_cast<std::size_t>(picture.width()));
    for (int x = within.left(); x <= within.right(); ++x) {
        for (int y = within.top(); y <= within.bottom(); ++y) {
            const QColor c = picture.pixelColor(x, y);
            // White and grey have equal channels and give 0, so axes, labels and background do not
            // count. A blue half blended into white, (128, 128, 255), gives 127 and does.
            const int lean = series == 0 ? c.blue() - c.red() : c.red() - c.blue();
            if (lean > 40) {
                inked[static_cast<std::size_t>(x)] = true;
            }
        }
    }
    return inked;
}

// A model and a view of fixed size for drawing tests, with no window, clock or frame timer. Feed
// adds one parsed line, and Draw shows everything the model still holds and paints it at once into
// a picture.
struct Chart {
    explicit Chart(std::size_t capacity = 1'000'000) : model(capacity), view(model, nullptr) {
        view.resize(400, 240);
    }
    // The sample's own number serves as its time, so times rise by one for each sample.
    void Feed(const std::string& line) { model.Add(ParsePlotLine(line), static_cast<double>(model.Total())); }
    QImage Draw() {
        TPlotView::Range range;
        range.X0 = static_cast<double>(model.First());
        range.X1 = static_cast<double>(model.Total());
        view.SetRange(range);
        return view.grab().toImage();
    }
    // The part of the view inside the axis margins, which must agree with those the view draws
    // with. At 400 by 240 it spans x 64 to 387 and y 10 to 215, so it is 324 columns wide.
    QRect Area() const { return view.rect().adjusted(64, 10, -12, -24); }

    // Must stay declared before the view: members are initialised in this order, and the view is
    // constructed on the model.
    PlotModel model;
    TPlotView view;
};

TEST(Plot, ALabelledSeriesIsOneLineWhateverOtherSeriesPrintBetween) {
    // One labelled value a line, the other series' lines between: sparse enough
    // that a pixel column holds one sample, or none of the series at all.
    for (const auto& [lines, every] : {std::pair{100, 2}, std::pair{20000, 500}}) {
        SCOPED_TRACE(every);
        Chart chart;
        int firstTemp = -1, lastTemp = 0;
        for (int i = 0; i < lines; ++i) {
            if (i % every == 0) {
                chart.Feed(">temp:21.5");
                firstTemp = firstTemp < 0 ? i : firstTemp;
                lastTemp = i;
            } else {
                chart.Feed(">hum:40");
            }
        }
        const QImage picture = chart.Draw();
        const QRect area = chart.Area();
        // With 20000 lines, sample 500 falls at 64 + 500 × 324 / 20000 = 72, so neighbouring temp
        // samples lie about 8 columns apart and the columns between are inked only if the line
        // joins them.
        const auto x = [&](int sample) { return area.left() + sample * area.width() / lines; };
        const std::vector<bool> inked = InkedColumns(picture, 0, area);
        int bare = 0;
        // Two columns are left out at each end, as rounding may place the line's ends slightly
        // differently from x().
        for (int c = x(firstTemp) + 2; c < x(lastTemp) - 2; ++c) {
            bare += inked[static_cast<std::size_t>(c)] ? 0 : 1;
        }
        EXPECT_EQ(bare, 0) << "of " << x(lastTemp) - x(firstTemp) << " columns";
    }
}

TEST(Plot, ValuesAcrossTheWholeRangeOfADoubleAreDrawnOnAnAxis) {
    constexpr double kMax = std::numeric_limits<double>::max();
    // The first two pairs have a span, hi - lo, that overflows a double to infinity; the third has
    // no span at all, and the last spans only the smallest double above zero, whose half rounds to
    // 0.
    for (const auto& [lo, hi] : {std::pair{-1.7e308, 1.7e308}, std::pair{-kMax, kMax}, std::pair{kMax, kMax},
                                 std::pair{-kMax, 0.0}, std::pair{0.0, 4.9e-324}}) {
        // 20 samples leave about 16 columns to each, while 5000 put about 15 samples into one
        // column, so both sparse and crowded drawing are covered.
        for (const int samples : {20, 5000}) {
            SCOPED_TRACE(testing::Message() << lo << " " << hi << ", " << samples << " samples");
            Chart chart;
            for (int i = 0; i < samples; ++i) {
                chart.Feed(Number(i % 2 ? hi : lo));
            }
            const QImage picture = chart.Draw();
            const std::vector<bool> inked = InkedColumns(picture, 0, chart.Area());
            EXPECT_GE(std::count(inked.begin(), inked.end(), true), chart.Area().width() * 9 / 10);
            // The axis' labels whole: none runs into the left edge.
            for (int y = 0; y < picture.height(); ++y) {
                ASSERT_GE(qGray(picture.pixel(0, y)), 128) << "a label cut at row " << y;
            }
        }
        const std::vector<double> ticks = AxisTicks(lo, hi, 5);
        if (hi > lo) {
            EXPECT_GE(ticks.size(), 2u) << lo << " " << hi;
        }
        // Each tick must lie above the one before: where steps are too fine for a double, ticks
        // could otherwise fall on the same value.
        for (std::size_t k = 0; k < ticks.size(); ++k) {
            EXPECT_TRUE(std::isfinite(ticks[k]));
            EXPECT_TRUE(ticks[k] >= lo && ticks[k] <= hi) << ticks[k];
            EXPECT_TRUE(k == 0 || ticks[k] > ticks[k - 1]);
        }
    }
}

TEST(Plot, TheLastLabelOfTheXAxisIsWhole) {
    Chart chart;
    // The loop includes 10,000, so there are 10,001 samples and the range set below ends on one
    // that exists.
    for (int i = 0; i <= 10'000; ++i) {
        chart.Feed("1");
    }
    TPlotView::Range range;
    range.X0 = 0;
    range.X1 = 10'000; // a tick at the right edge
    chart.view.SetRange(range);
    const QImage picture = chart.view.grab().toImage();
    // The ink of the labels right of the middle of the area, below it.
    const QRect area = chart.Area();
    // If no ink is found, these starting values make the measured width negative, and the check
    // fails as it should.
    int left = picture.width(), right = -1;
    for (int x = area.center().x() + 40; x < picture.width(); ++x) {
        for (int y = area.bottom() + 3; y < picture.height(); ++y) {
            if (qGray(picture.pixel(x, y)) < 128) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
        }
    }
    // The tight rectangle measures the glyphs' ink, not their advance, which is what the pixel
    // scan finds. One pixel is allowed for a smoothed edge too pale to count as dark.
    const int whole = QFontMetrics(chart.view.font()).tightBoundingRect(QStringLiteral("10000")).width();
    EXPECT_GE(right - left + 1, whole - 1) << "the label is cut";
    EXPECT_LT(right, picture.width() - 1) << "the label runs into the edge";
}

TEST(Plot, TheReadoutNeverWidensTheWindow) {
    WindowRig rig;
    TForm1& f = *rig.Form;
    f.PlotClick();
    TPlotWindow& plot = *f.Plot();
    std::string line;
    for (int s = 0; s < 16; ++s) {
        line += "a_long_name_for_series_" + std::to_string(s) + ":" + std::to_string(1000.125 + s) + " ";
    }
    for (int i = 0; i < 50; ++i) {
        Deliver(f, line + "\n");
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return plot.Legend->count() == 16; }, kPatienceMs));
    QTest::qWait(50);
    const int width = plot.width();
    // Taken before the mouse brings up the readout, so that the last check can show that a long
    // text did not raise the minimum width.
    const int narrowest = plot.minimumSizeHint().width();
    HoverAt(plot.View, QPointF(plot.View->width() / 2, plot.View->height() / 2));
    ASSERT_TRUE(plot.Readout->text().contains("#"));
    QTest::qWait(50); // the layout, had it been asked to widen
    EXPECT_EQ(plot.width(), width);
    EXPECT_LE(plot.Readout->width(), plot.width());
    // The text ends in an ellipsis, so 16 long names were cut to fit rather than given more room.
    EXPECT_TRUE(plot.Readout->text().endsWith(QChar(0x2026))) << plot.Readout->text().toStdString();
    // Given room, it shows more.
    const qsizetype shown = plot.Readout->text().size();
    plot.resize(width + 400, plot.height());
    ASSERT_TRUE(QTest::qWaitFor([&] { return plot.Readout->text().size() > shown; }, kPatienceMs));
    // And it can be made as narrow again as before.
    EXPECT_EQ(plot.minimumSizeHint().width(), narrowest);
}

TEST(Plot, LinesTakeTheTimeOfTheirFirstByteAndTimesNeverGoBack) {
    double now = 10;
    PlotServices services;
    services.Seconds = [&] { return now; }; // the clock, as the window or a test hands it over
    services.AskSaveFileName = [](QWidget*, const QString&, const QStringList&, int&) { return QString(); };
    TPlotWindow plot(std::move(services));
    plot.show();
    plot.Received("1\n2");
    now = 12;
    plot.Received("\n3\n");
    now = 11; // a clock that stepped back
    plot.Received("4\n");
    plot.Received("5\n6", 13.5); // a time from the reader
    plot.Received("\n7\n", 14);
    std::vector<double> times;
    for (std::uint64_t s = 0; s < plot.Model().Total(); ++s) {
        times.push_back(plot.Model().Time(s));
    }
    // "2" keeps 10 although its line ends at 12, because its first byte came at 10. "4" arrives
    // when the clock says 11 and gets 12, the latest time so far. "6" likewise keeps 13.5, and
    // "7", which begins in the last chunk, gets 14.
    EXPECT_EQ(times, (std::vector<double>{10, 10, 12, 12, 13.5, 13.5, 14}));
}

// From the window, a line's time is the reader's time of the chunk holding its
// first byte, however late the window handles the chunks.
TEST(Plot, TheWindowPlotsEachLineAtTheReadOfItsFirstByte) {
    WindowRig rig;
    TForm1& f = *rig.Form;
    f.PlotClick();
    TPlotWindow& plot = *f.Plot();
    const auto read = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
    Deliver(f, "1\n2", read);
    Deliver(f, "\n3\n", read + std::chrono::milliseconds(250));
    Deliver(f, "4\n", read + std::chrono::milliseconds(1250));
    ASSERT_EQ(plot.Model().Total(), 4u);
    const double since[] = {0, 0, 0.25, 1.25};
    for (std::uint64_t s = 0; s < plot.Model().Total(); ++s) {
        // Seconds since the epoch as a double: good to well under a microsecond.
        EXPECT_NEAR(plot.Model().Time(s) - plot.Model().Time(0), since[s], 1e-6) << "sample " << s;
    }
}

TEST(Plot, ALineThatWentByInPartWhileClosedIsNotRead) {
    // After a reopening, the first line is dropped if its beginning may have been missed: in the
    // first case "10,2" and "7,8" would otherwise join into "10,27,8". If the last byte seen while
    // closed ended a line, the next line is whole and is read. In the last case the LF belongs to
    // the CR before it and costs no line.
    const struct {
        std::vector<std::string> Steps; // chunks, and the plot closed and opened
        std::string Table;
    } cases[] = {
        {{"10,2", "<close>", "<open>", "7,8\n3,4\n"}, "Series 1,Series 2\r\n3,4\r\n"},
        {{"1,1\n", "<close>", "5,5\n6,", "<open>", "6\n7,7\n"}, "Series 1,Series 2\r\n1,1\r\n7,7\r\n"},
        {{"<close>", "10,2", "<open>", "7,8\n3,4\n"}, "Series 1,Series 2\r\n3,4\r\n"},
        {{"<close>", "x\n", "<open>", "2,2\n"}, "Series 1,Series 2\r\n2,2\r\n"},
        {{"<close>", "x\r", "<open>", "\n2,2\n"}, "Series 1,Series 2\r\n2,2\r\n"},
    };
    WindowRig rig;
    TForm1& f = *rig.Form;
    f.PlotClick();
    TPlotWindow& plot = *f.Plot();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Steps.front() + " " + c.Steps[1]);
        // The cases share one window. Each ends with the plot open, so the next can clear it here
        // and start from an empty table.
        plot.ClearClick();
        for (const std::string& step : c.Steps) {
            if (step == "<close>") {
                plot.close();
            } else if (step == "<open>") {
                f.PlotClick();
            } else {
                Deliver(f, step);
            }
        }
        EXPECT_EQ(Table(plot.Model()), c.Table);
    }
}

TEST(Plot, APausedViewKeepsWhatItShowsWhileKeepLetsItGo) {
    WindowRig rig;
    TForm1& f = *rig.Form;
    f.PlotClick();
    TPlotWindow& plot = *f.Plot();
    plot.Keep->setValue(1000);
    // setValue alone does not emit editingFinished, so it is emitted by hand, as if the user had
    // finished typing the number.
    emit plot.Keep->editingFinished();
    for (int i = 0; i < 1000; ++i) {
        Deliver(f, std::to_string(i) + "\n");
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return plot.View->CurrentRange().X1 == 1000; }, kPatienceMs));
    plot.Pause->click();
    for (int i = 0; i < 3000; ++i) {
        Deliver(f, std::to_string(-i) + "\n");
    }
    QTest::qWait(50);
    // 4000 samples came and 1000 are kept, so the first is number 3000. The paused view still
    // shows 0 to 999, none of which the live model holds any longer.
    EXPECT_EQ(plot.Model().First(), 3000u) << "the samples go on, the oldest out";
    const QImage picture = plot.View->grab().toImage();
    const std::vector<bool> inked = InkedColumns(picture, 0, plot.View->rect().adjusted(64, 10, -12, -24));
    // 76 is the left margin of 64 plus the right one of 12.
    EXPECT_GE(std::count(inked.begin(), inked.end(), true), (plot.View->width() - 76) * 9 / 10);
    HoverAt(plot.View, QPointF(64 + (plot.View->width() - 76) / 2, plot.View->height() / 2));
    const std::string readout = plot.Readout->text().toStdString();
    EXPECT_NE(readout.find("#50"), std::string::npos) << readout; // about the middle
    // Before the pause each value equals its sample number, so the middle of the view reads about
    // #500 with value 500. The samples that came later have values of zero or less and could not
    // match.
    EXPECT_NE(readout.find("Series 1 50"), std::string::npos) << readout;
    plot.Pause->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return plot.View->CurrentRange().X1 == 4000; }, kPatienceMs));
    // Compares addresses: once unpaused, the view must read the live model itself and not a copy
    // kept for the pause.
    EXPECT_EQ(&plot.View->Model(), &plot.Model());
}

// Its place, size, axis, span, Keep, Decimal comma and hidden series come back
// in the next run when it is opened; a hidden series by its name, whatever
// order the series come in.
TEST(Plot, ItsSettingsAreKeptBetweenRuns) {
    QTemporaryDir folder;
    const QString file = folder.filePath("lintrel.ini");
    const auto run = [&](const char* decimal) {
        auto rig = std::make_unique<WindowRig>(std::vector<PortInfo>{}, serial::NativeDeviceLayer(),
                                               "/opt/lintrel", file);
        rig->Locale.DecimalSeparator = decimal;
        return rig;
    };
    const QRect place(40, 30, 500, 350);
    {
        auto rig = run(",");
        rig->Form->PlotClick();
        TPlotWindow& plot = *rig->Form->Plot();
        EXPECT_TRUE(plot.DecimalComma->isChecked()) << "as the locale writes numbers";
        plot.DecimalComma->setChecked(false);
        plot.XAxis->setCurrentIndex(1);
        plot.Span->setValue(30);
        plot.Keep->setValue(5000);
        emit plot.Keep->editingFinished();
        Deliver(*rig->Form, "temp:21.5 hum:40 dew:9\n");
        ASSERT_TRUE(QTest::qWaitFor([&] { return plot.Legend->count() == 3; }, kPatienceMs));
        plot.Legend->item(1)->setCheckState(Qt::Unchecked);
        plot.Legend->item(2)->setCheckState(Qt::Unchecked);
        plot.Legend->item(2)->setCheckState(Qt::Checked); // shown again
        plot.resize(place.size());
        plot.move(place.topLeft());
        ASSERT_TRUE(QTest::qWaitFor([&] { return plot.pos() == place.topLeft(); }, kPatienceMs));
    }
    {
        auto rig = run(",");
        TForm1& f = *rig->Form;
        EXPECT_EQ(f.Plot(), nullptr) << "not opened until asked";
        f.PlotClick();
        TPlotWindow& plot = *f.Plot();
        EXPECT_FALSE(plot.DecimalComma->isChecked()) << "the choice kept, over the locale's";
        Deliver(f, "1,5\n");
        EXPECT_EQ(Table(plot.Model()), "Series 1,Series 2\r\n1,5\r\n") << "read as the box says";
        plot.ClearClick();
        EXPECT_EQ(plot.XAxis->currentIndex(), 1);
        EXPECT_EQ(plot.Span->value(), 30);
        EXPECT_EQ(plot.Keep->value(), 5000);
        EXPECT_EQ(plot.Model().Capacity(), 5000u);
        EXPECT_EQ(plot.pos(), place.topLeft());
        EXPECT_EQ(plot.size(), place.size());
        // The hidden series comes first now.
        Deliver(f, "hum:41 dew:8 temp:21\n");
        ASSERT_TRUE(QTest::qWaitFor([&] { return plot.Legend->count() == 3; }, kPatienceMs));
        EXPECT_EQ(plot.Legend->item(0)->text(), "hum");
        EXPECT_EQ(plot.Legend->item(0)->checkState(), Qt::Unchecked);
        EXPECT_EQ(plot.Legend->item(1)->checkState(), Qt::Checked);
        EXPECT_EQ(plot.Legend->item(2)->checkState(), Qt::Checked);
        EXPECT_FALSE(plot.View->Shown(0));
        EXPECT_TRUE(plot.View->Shown(1));
        EXPECT_TRUE(plot.View->Shown(2));
        plot.close(); // closed, it is kept as it was left
    }
    // A place on no screen now is not used: the plot opens where the placement puts it.
    {
        QSettings edit(file, QSettings::IniFormat);
        edit.setValue("plot/place", QRect(QPoint(5000, 4000), place.size()));
    }
    {
        auto rig = run(".");
        rig->Form->PlotClick();
        TPlotWindow& plot = *rig->Form->Plot();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&plot));
        EXPECT_TRUE(rig->Form->screen()->availableGeometry().contains(plot.frameGeometry()))
            << plot.pos().x() << "," << plot.pos().y();
        EXPECT_FALSE(plot.DecimalComma->isChecked());
        EXPECT_EQ(plot.Span->value(), 30);
    }
}

// Untouched, Decimal comma follows the locale from run to run; a file from
// before the plot was kept opens it as at first.
TEST(Plot, DecimalCommaFollowsTheLocaleUntilChosenAndOldFilesOpenItAsAtFirst) {
    QTemporaryDir folder;
    const QString file = folder.filePath("lintrel.ini");
    {
        QFile old(file);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("[General]\nversion=1\nport=ttyUSB7\nline=19200\n");
    }
    for (const char* decimal : {",", "."}) {
        SCOPED_TRACE(decimal);
        WindowRig rig({}, serial::NativeDeviceLayer(), "/opt/lintrel", file);
        rig.Locale.DecimalSeparator = decimal;
        EXPECT_EQ(rig.Form->ComPort->currentText(), "ttyUSB7");
        rig.Form->PlotClick();
        const TPlotWindow& plot = *rig.Form->Plot();
        EXPECT_EQ(plot.DecimalComma->isChecked(), std::string(decimal) == ",");
        EXPECT_EQ(plot.XAxis->currentIndex(), 0);
        EXPECT_EQ(plot.Span->value(), 1000);
        EXPECT_EQ(plot.Keep->value(), 1'000'000);
        EXPECT_EQ(plot.Legend->count(), 0);
    }
}

// From two ports: the series say their port everywhere the window names
// them, a series hidden before the second port came stays hidden, and closing
// drops both ports' half lines.
TEST(Plot, SeriesFromTwoPortsSayTheirPort) {
    QTemporaryDir folder;
    const QString csv = folder.filePath("plot.csv");
    PlotServices services;
    services.Seconds = [] { return 0.0; };
    services.AskSaveFileName = [&](QWidget*, const QString&, const QStringList&, int&) { return csv; };
    TPlotWindow plot(std::move(services));
    plot.resize(700, 400);
    plot.show();
    plot.Received("ttyUSB0", "temp:21", 1);
    plot.Received("ttyACM0", "temp:3", 1);
    plot.Received("ttyUSB0", ".5 hum:40\n", 2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return plot.Legend->count() == 2; }, kPatienceMs));
    EXPECT_EQ(plot.Legend->item(0)->text(), "temp") << "one port alone: names as they always were";
    plot.Legend->item(1)->setCheckState(Qt::Unchecked);

    plot.Received("ttyACM0", "0\n", 3);
    ASSERT_TRUE(QTest::qWaitFor([&] { return plot.Legend->count() == 3; }, kPatienceMs));
    QStringList names;
    for (int i = 0; i < plot.Legend->count(); ++i) {
        names << plot.Legend->item(i)->text();
    }
    EXPECT_EQ(names, (QStringList{"ttyUSB0:temp", "ttyUSB0:hum", "ttyACM0:temp"}));
    EXPECT_EQ(plot.Legend->item(1)->checkState(), Qt::Unchecked);
    EXPECT_FALSE(plot.View->Shown(1));
    EXPECT_TRUE(plot.Settings().Hidden.contains("ttyUSB0:hum"));

    HoverAt(plot.View, QPointF(plot.View->width() - 13, plot.View->height() / 2));
    EXPECT_TRUE(plot.Readout->text().contains("ttyACM0:temp 30")) << plot.Readout->text().toStdString();
    plot.ExportCsvClick();
    QFile file(csv);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readLine(), "sample,time,ttyUSB0:temp,ttyUSB0:hum,ttyACM0:temp\r\n");

    plot.Received("ttyUSB0", "temp:9", 4);
    plot.Received("ttyACM0", "temp:8", 4);
    plot.close();
    plot.show();
    plot.Received("ttyUSB0", "1\ntemp:5\n", 5);
    plot.Received("ttyACM0", "1\ntemp:6\n", 5);
    ASSERT_EQ(plot.Model().Total(), 4u);
    EXPECT_EQ(plot.Model().Value(0, 2), 5);
    EXPECT_EQ(plot.Model().Value(2, 3), 6);
}

} // namespace
} // namespace lintrel::test
